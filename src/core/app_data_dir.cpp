#include "core/app_data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/reply.h"

namespace norvel {

std::filesystem::path resolve_app_data_dir() {
  auto folder = resolve_xdg_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  // Data files are opened without following links, and SQLite then refuses a
  // link anywhere in the path. A user's data folder may well sit behind a
  // link (a home or ~/.local/share kept elsewhere), so the folder is named by
  // its real path; only a link in place of a data file itself is refused.
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(folder, error);
  return error ? folder : real;
}

std::filesystem::path resolve_xdg_app_data_dir(const char* xdg_data_home, const char* home) {
  auto absolute = [](const char* value) { return value && value[0] == '/'; };
  if (absolute(xdg_data_home)) return std::filesystem::path(xdg_data_home) / kAppIdentifier;
  if (absolute(home)) {
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  }
  throw CommandError(
      "unable to resolve the application data folder: neither XDG_DATA_HOME nor HOME names an "
      "absolute folder");
}

std::error_code create_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return error;
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::error_code(errno, std::generic_category());
  // Already there: a folder (or a link to one) is used as it is.
  struct stat attributes;
  if (::stat(folder.c_str(), &attributes) != 0)
    return std::error_code(errno, std::generic_category());
  if (!S_ISDIR(attributes.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

void secure_app_data_dir(const std::filesystem::path& folder) noexcept {
  if (create_private_folder(folder)) return;
  // Looked at and changed through one descriptor, so a link put in its place
  // meanwhile is never followed.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat attributes;
  if (::fstat(fd, &attributes) == 0 && attributes.st_uid == ::geteuid() &&
      (attributes.st_mode & 077) != 0) {
    ::fchmod(fd, attributes.st_mode & 0700);
  }
  ::close(fd);
}

}  // namespace norvel
