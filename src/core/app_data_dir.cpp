#include "core/app_data_dir.h"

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

}  // namespace norvel
