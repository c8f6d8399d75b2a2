#include "updater/package.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace norvel::updater {

namespace {

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_back(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

void remove_package(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  std::filesystem::remove(file.parent_path(), ignored);
}

}  // namespace

bool is_installer_package(std::string_view bytes) {
  return bytes.starts_with(
             "\x7f"
             "ELF") ||
         bytes.starts_with("#!");
}

std::vector<std::string> installer_arguments(std::string_view install_mode,
                                             const std::vector<std::string>& own_args) {
  std::vector<std::string> args;
  if (install_mode == "passive") {
    args.push_back("--passive");
  } else if (install_mode == "quiet") {
    args.push_back("--quiet");
  }
  args.push_back("--update");
  args.push_back("--restart");
  args.push_back("--args");
  args.insert(args.end(), own_args.begin(), own_args.end());
  return args;
}

WrittenPackage write_private_package(const std::filesystem::path& parent, std::string_view bytes,
                                     const std::function<bool(std::string_view)>& check) {
  std::string pattern = (parent / "norvel-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return {{}, errno_text("cannot create a folder in " + parent.string())};
  std::filesystem::path file = std::filesystem::path(pattern) / "norvel-setup.run";
  {
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) {
      std::string error = errno_text("cannot create " + file.string());
      remove_package(file);
      return {{}, error};
    }
    if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
      std::string error = errno_text("cannot write " + file.string());
      remove_package(file);
      return {{}, error};
    }
  }
  auto landed = read_back(file);
  if (!landed || !check(*landed)) {
    remove_package(file);
    return {{}, "the written package does not verify"};
  }
  return {file, {}};
}

std::optional<std::string> start_installer(const std::filesystem::path& file,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{file.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    remove_package(file);
    return "cannot start " + file.string() + ": " + std::strerror(rc);
  }
  return std::nullopt;
}

}  // namespace norvel::updater
