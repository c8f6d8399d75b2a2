/*
 * Prepares, starts and reports on an update installer. PackageFile::create makes a private
 * temporary folder holding one owner-executable file; the download is written into it with write
 * and closed with finish. head reads its first bytes back for is_installer_package.
 * start_installer runs that file in a new session with the flags from installer_arguments.
 * take_install_failure and describe_install_failure later read and interpret the note the
 * installer leaves when it fails.
 */
#include "updater/package.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/unique_fd.h"

extern char** environ;

namespace norvel::updater {

namespace {

// Must be called before any other call can change errno, which is why create builds its message
// before cleaning up.
std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Up to count bytes from the start of an open file.
std::string read_up_to(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    // Stops at end of file or on an error and returns the shorter string.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void remove_package(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // The folder is removed only if it is now empty; failures in both steps are ignored.
  std::filesystem::remove(file.parent_path(), ignored);
}

}  // namespace

// Matches an ELF executable or a script that starts with "#!".
bool is_installer_package(std::string_view bytes) {
  return bytes.starts_with(
             "\x7f"
             "ELF") ||
         bytes.starts_with("#!");
}

std::vector<std::string> installer_arguments(std::string_view install_mode, bool restart,
                                             const std::filesystem::path& previous,
                                             const std::vector<std::string>& own_args) {
  std::vector<std::string> args;
  // Any other mode adds no flag. Example: "quiet" with restart, previous "/opt/a" and own_args
  // {"-x"} gives --quiet --update --restart --previous /opt/a --args -x.
  if (install_mode == "passive") {
    args.push_back("--passive");
  } else if (install_mode == "quiet") {
    args.push_back("--quiet");
  }
  args.push_back("--update");
  // Without restart, previous and own_args are dropped.
  if (!restart) return args;
  args.push_back("--restart");
  if (!previous.empty()) {
    args.push_back("--previous");
    args.push_back(previous.string());
  }
  args.push_back("--args");
  args.insert(args.end(), own_args.begin(), own_args.end());
  return args;
}

std::variant<std::unique_ptr<PackageFile>, std::string> PackageFile::create(
    const std::filesystem::path& parent) {
  std::string pattern = (parent / "norvel-update-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, creates the folder with mode 0700, and leaves its name
  // in pattern.
  if (!::mkdtemp(pattern.data())) return errno_text("cannot create a folder in " + parent.string());
  std::filesystem::path file = std::filesystem::path(pattern) / "norvel-setup.run";
  // O_EXCL and O_NOFOLLOW refuse any existing file or link at that name. Mode 0700 lets the owner
  // run the file later.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    std::string error = errno_text("cannot create " + file.string());
    remove_package(file);
    return error;
  }
  return std::unique_ptr<PackageFile>(new PackageFile(std::move(file), fd));
}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
  // The file and its folder are removed unless handed_over_ is set.
  if (!handed_over_) remove_package(file_);
}

bool PackageFile::write(std::string_view chunk) {
  return fd_ >= 0 && write_all(fd_, chunk);
}

bool PackageFile::finish() {
  if (fd_ < 0) return false;
  // close runs even when fsync failed. fd_ is set to -1 either way, so later write and finish
  // calls return false.
  bool ok = ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  return ok;
}

std::string PackageFile::head(std::size_t count) const {
  // Reopens the file by path and returns an empty string when that fails.
  shell::UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  return fd ? read_up_to(fd.get(), count) : std::string();
}

std::optional<std::string> start_installer(const std::filesystem::path& file,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{file.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which outlives the spawn call.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The installer gets its own session, so it is not tied to this process's terminal or process
  // group. Its stdin is /dev/null, and stdout and stderr stay as this process has them.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno. The child's pid is not kept or
  // waited for.
  if (rc != 0) {
    remove_package(file);
    return "cannot start " + file.string() + ": " + std::strerror(rc);
  }
  return std::nullopt;
}

std::optional<std::string> take_install_failure(const std::filesystem::path& data_dir) {
  constexpr std::size_t kMaxNote = 4096;
  std::filesystem::path note = data_dir / kInstallFailureNote;
  // O_NONBLOCK keeps open from waiting on a FIFO at that name. Only a regular file is read, and at
  // most 4096 bytes of it.
  shell::UniqueFd fd(::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text = read_up_to(fd.get(), kMaxNote);
  std::error_code ignored;
  // The note is removed after reading, so each failure is reported once. A note that is not a
  // regular file is left in place.
  std::filesystem::remove(note, ignored);
  return text;
}

namespace {

constexpr std::string_view kUnknownFailure = "安装程序遇到了意外错误。";

struct FailureCause {
  std::string_view cause;
  std::string_view sentence;
};

// The causes the installer names, each with the program's own sentence.
constexpr FailureCause kFailureCauses[] = {
    {"still-running", "正在运行的程序没有及时退出。"},
    {"lock-folder", "程序的运行文件夹可被其他用户访问，为安全起见没有安装。"},
    {"damaged", "更新包已损坏。"},
    {"write", "无法写入程序文件、图标或菜单项。"},
    {"no-home", "无法确定用户的主文件夹。"},
    {"home-path", "主文件夹的路径含有换行符等控制字符，无法添加菜单项。"},
    {"interrupted", "安装被中断。"},
    {"unknown", kUnknownFailure},
};

std::string_view trim_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

}  // namespace

InstallFailureNotice describe_install_failure(std::string_view note) {
  std::size_t line_end = note.find('\n');
  // Only trailing "\n", "\r" and spaces are trimmed, and the first line must then equal a cause
  // name exactly.
  std::string_view first = trim_line_end(note.substr(0, line_end));
  for (const FailureCause& known : kFailureCauses) {
    if (first != known.cause) continue;
    // Example: "write\n/opt/x: denied\n" gives cause "write", its sentence, and detail "/opt/x:
    // denied".
    std::string_view rest = line_end == std::string_view::npos ? "" : note.substr(line_end + 1);
    return {std::string(known.cause), std::string(known.sentence),
            std::string(trim_line_end(rest))};
  }
  // An unrecognized first line gives an empty cause, the fallback sentence, and the whole trimmed
  // note as detail. A note naming "unknown" gets the same sentence but keeps its cause.
  return {"", std::string(kUnknownFailure), std::string(trim_line_end(note))};
}

}  // namespace norvel::updater
