#include "core/app_data_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/reply.h"

namespace norvel {

namespace {

constexpr const char kDefaultAclName[] = "system.posix_acl_default";

// The default ACL "owner: all rights; group and others: none" in the form
// the kernel takes as an extended attribute: a version, then entries of tag,
// rights and id, little-endian.
using AclBytes =
    std::array<unsigned char, sizeof(posix_acl_xattr_header) + 3 * sizeof(posix_acl_xattr_entry)>;

AclBytes owner_only_acl() {
  AclBytes bytes{};
  std::size_t at = 0;
  auto put = [&](std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      bytes[at++] = static_cast<unsigned char>(value >> (8 * i));
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  const std::uint32_t entries[][2] = {
      {ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE}, {ACL_GROUP_OBJ, 0}, {ACL_OTHER, 0}};
  for (const auto& [tag, rights] : entries) {
    put(tag, 2);
    put(rights, 2);
    put(static_cast<std::uint32_t>(ACL_UNDEFINED_ID), 4);
  }
  return bytes;
}

bool has_owner_only_acl(int fd) {
  static const AclBytes wanted = owner_only_acl();
  AclBytes found{};
  ssize_t size = ::fgetxattr(fd, kDefaultAclName, found.data(), found.size());
  return size == static_cast<ssize_t>(wanted.size()) && found == wanted;
}

// The folder's own mode to its owner's rights, when others have any.
void narrow_mode(int fd, const struct stat& attributes) {
  if ((attributes.st_mode & 077) != 0) ::fchmod(fd, attributes.st_mode & 0700);
}

// Narrows the folder open as `fd` and everything beneath it that belongs to
// this user; its own ACL is set last, so that a walk cut short is made again
// at the next start. Returns whether that ACL took.
bool narrow_tree(int fd) {
  struct stat attributes;
  if (::fstat(fd, &attributes) != 0 || attributes.st_uid != ::geteuid()) return false;
  narrow_mode(fd, attributes);
  int listing = ::dup(fd);
  DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!folder && listing >= 0) ::close(listing);
  while (folder) {
    const dirent* entry = ::readdir(folder);
    if (!entry) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat inner;
    if (::fstatat(fd, name, &inner, AT_SYMLINK_NOFOLLOW) != 0 || inner.st_uid != ::geteuid())
      continue;
    if (S_ISDIR(inner.st_mode)) {
      int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      narrow_tree(child);
      ::close(child);
    } else if (S_ISREG(inner.st_mode) && (inner.st_mode & 077) != 0) {
      ::fchmodat(fd, name, inner.st_mode & 0700, AT_SYMLINK_NOFOLLOW);
    }
  }
  if (folder) ::closedir(folder);
  static const AclBytes acl = owner_only_acl();
  return ::fsetxattr(fd, kDefaultAclName, acl.data(), acl.size(), 0) == 0;
}

}  // namespace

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

bool secure_private_tree(const std::filesystem::path& folder) noexcept {
  if (create_private_folder(folder)) return false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool kept = false;
  struct stat attributes;
  if (::fstat(fd, &attributes) == 0 && attributes.st_uid == ::geteuid()) {
    // With the ACL in place, everything beneath was made private already.
    if (has_owner_only_acl(fd)) {
      narrow_mode(fd, attributes);
      kept = true;
    } else {
      kept = narrow_tree(fd);
    }
  }
  ::close(fd);
  return kept;
}

}  // namespace norvel
