// The update package on this system: the new version's installer, either a
// program (ELF) or a self-extracting script ("#!" on its first line).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvel::updater {

bool is_installer_package(std::string_view bytes);

// The installer's flags for an install mode ("passive", "quiet", or anything
// else for the full dialog): <mode flag> --update, and for an update that
// restarts the program --restart [--previous <running program>] --args
// <args…>. The installer starts the previous program again with the
// arguments when the update fails.
std::vector<std::string> installer_arguments(std::string_view install_mode, bool restart,
                                             const std::filesystem::path& previous,
                                             const std::vector<std::string>& own_args);

// A package on its way to the installer: a file made exclusively (never
// through a link) in a new private folder (mode 0700) named
// "norvel-update-XXXXXX" under the parent. The file and its folder go when
// the object does, unless the installer has taken them over: the installer
// removes a package only from such a folder.
class PackageFile {
 public:
  // The new empty file, or an English error text.
  static std::variant<std::unique_ptr<PackageFile>, std::string> create(
      const std::filesystem::path& parent);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::filesystem::path& path() const { return file_; }
  // Appends to the file while it is being written.
  bool write(std::string_view chunk);
  // Flushes the file to disk and closes it; false when that fails.
  bool finish();
  // The first bytes of the file (at most count), for recognising its kind.
  std::string head(std::size_t count) const;
  // From now on start_installer and then the installer remove the file and
  // its folder.
  void hand_over() { handed_over_ = true; }

 private:
  PackageFile(std::filesystem::path file, int fd) : file_(std::move(file)), fd_(fd) {}
  std::filesystem::path file_;
  int fd_ = -1;
  std::atomic<bool> handed_over_{false};
};

// Starts the file with the arguments (no shell involved) in a session of its
// own, so it outlives this process. On failure the file and its folder are
// removed and the error text returned.
std::optional<std::string> start_installer(const std::filesystem::path& file,
                                           const std::vector<std::string>& args);

// The file in the application data folder where a failed update leaves its
// reason, for the program to show at its next start. The installer writes it:
// a first line naming the cause (a word such as "still-running"), then its
// own words on what went wrong. An older installer wrote the words alone.
inline constexpr std::string_view kInstallFailureNote = "update-failed";

// What the user is told of a failed update: a sentence of the program's own
// for each cause it knows, a general one for any other note; the installer's
// words go to the log only.
struct InstallFailureNotice {
  std::string cause;     // the cause named on the note's first line; empty when none known
  std::string sentence;  // for the user
  std::string detail;    // the installer's words, for the log
};

InstallFailureNotice describe_install_failure(std::string_view note);

// The note's text (its first 4 KiB), and the note removed; nullopt when there
// is none or it is no regular file.
std::optional<std::string> take_install_failure(const std::filesystem::path& data_dir);

}  // namespace norvel::updater
