#include "main/startup_center.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/reply.h"
#include "core/system_text.h"

namespace norvel {

bool startup_center_requested(const std::filesystem::path& data_dir) {
  struct stat attributes;
  return ::stat((data_dir / kStartupCenterMarker).c_str(), &attributes) == 0;
}

void acknowledge_startup_center(const std::filesystem::path& data_dir) {
  // unlink() removes a read-only marker as well: on this system only the
  // folder's permissions decide whether a file may be deleted.
  if (::unlink((data_dir / kStartupCenterMarker).c_str()) == 0) return;
  int error = errno;
  if (error == ENOENT) return;
  throw CommandError(os_error_text(error));
}

}  // namespace norvel
