#include "core/app_data_dir.h"

#include <cstdlib>

#include "core/reply.h"

namespace norvel {

std::filesystem::path resolve_app_data_dir() {
  return resolve_xdg_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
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
