// The update package on this system: the new version's installer, either a
// program (ELF) or a self-extracting script ("#!" on its first line).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::updater {

bool is_installer_package(std::string_view bytes);

// The installer's flags for an install mode ("passive", "quiet", or anything
// else for the full dialog), for an update that restarts the program with
// its own arguments: <mode flag> --update --restart --args <args…>.
std::vector<std::string> installer_arguments(std::string_view install_mode,
                                             const std::vector<std::string>& own_args);

// Writes the package into a new private folder (mode 0700) under parent:
// the file is created exclusively, never through a link, flushed to disk,
// and read back through check, which must accept what landed on disk.
// Returns the file's path, or an English error text.
struct WrittenPackage {
  std::filesystem::path file;
  std::string error;
};
WrittenPackage write_private_package(const std::filesystem::path& parent, std::string_view bytes,
                                     const std::function<bool(std::string_view)>& check);

// Starts the file with the arguments (no shell involved) in a session of its
// own, so it outlives this process. On failure the file and its folder are
// removed and the error text returned.
std::optional<std::string> start_installer(const std::filesystem::path& file,
                                           const std::vector<std::string>& args);

}  // namespace norvel::updater
