#include "local_space/local_space_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/app_data_dir.h"
#include "core/command_arguments.h"
#include "core/json_text.h"
#include "core/system_text.h"
#include "core/utf8.h"
#include "db/connection.h"
#include "db/transaction.h"

namespace norvel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLocalSpaceFile = "notes.db";
constexpr const char* kBackupFolder = "backups";
constexpr std::string_view kBackupPrefix = "notes-";
// A backup is written under its final name plus this suffix and renamed only
// once it is whole and on disk, so a backup cut short never carries a
// backup's name.
constexpr std::string_view kPartialSuffix = ".db.partial";

constexpr const char* kInvalidBackupFolder = "备份目录无效。";
constexpr const char* kBoundRefusal = "检测到账号或待同步数据，已停止操作。";
constexpr const char* kCountsChanged = "本机数据已变化，请重新检查数量后再确认。";

// A step's message, a full-width colon and the underlying text.
[[noreturn]] void fail(const char* step, const std::string& cause) {
  throw CommandError(std::string(step) + "：" + cause);
}

// Opens notes.db in `data_dir` without creating it. Only a regular file with
// no other name is opened: a folder, a link (also not followed when opening;
// a hard link names a file that may lie outside the data folder) or a special
// file such as a FIFO, which would hold a worker forever, is refused.
db::Connection open_local_space(const fs::path& data_dir) {
  fs::path path = data_dir / kLocalSpaceFile;
  db::FileKind kind;
  try {
    kind = db::file_kind(path);
  } catch (const std::system_error& error) {
    fail("无法读取本机数据文件", os_error_text(error.code()));
  }
  if (kind == db::FileKind::missing) fail("无法读取本机数据文件", os_error_text(ENOENT));
  if (kind == db::FileKind::other) throw CommandError("本机数据文件无效。");
  try {
    return db::Connection::open({.path = path, .create_if_missing = false, .no_follow = true});
  } catch (const std::exception& error) {
    fail("无法打开本机数据", error.what());
  }
}

// Refuses a file bound to an account or holding sync operations.
void refuse_bound_space(db::Connection& connection) {
  bool bound;
  try {
    auto statement = connection.prepare(
        "SELECT EXISTS(SELECT 1 FROM sync_identity) OR EXISTS(SELECT 1 FROM sync_outbox)");
    statement.step();
    bound = statement.int64(0) != 0;
  } catch (const std::exception& error) {
    fail("无法检查本机空间身份", error.what());
  }
  if (bound) throw CommandError(kBoundRefusal);
}

LocalSpaceSummary count_local_space(db::Connection& connection) {
  try {
    auto statement = connection.prepare(
        "SELECT (SELECT count(*) FROM tasks), (SELECT count(*) FROM subtasks), "
        "(SELECT count(*) FROM history_days) + (SELECT count(*) FROM history_tasks) + "
        "(SELECT count(*) FROM history_subtasks) + (SELECT count(*) FROM task_events)");
    statement.step();
    return {statement.int64(0), statement.int64(1), statement.int64(2)};
  } catch (const std::exception& error) {
    fail("无法读取本机数据数量", error.what());
  }
}

// An open file or folder, closed when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `path` with `flags` and forces what was written to it onto the disk.
void sync_to_disk(const fs::path& path, int flags) {
  FileDescriptor file(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC));
  if (file.get() < 0 || ::fsync(file.get()) != 0) throw std::runtime_error(os_error_text(errno));
}

// Opens the backups folder, which must be a folder of this user's own under
// that name: the partial files found in it are deleted, so a link to a
// folder elsewhere, or a folder someone else may fill, is refused before
// anything in it is touched. Everything after works through this handle.
FileDescriptor open_backup_folder(const fs::path& folder) {
  FileDescriptor handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (handle.get() < 0) {
    // A link (ELOOP), or something other than a folder (ENOTDIR).
    if (errno == ELOOP || errno == ENOTDIR) throw CommandError(kInvalidBackupFolder);
    fail("无法备份本机数据", os_error_text(errno));
  }
  struct stat status {};
  if (::fstat(handle.get(), &status) != 0) fail("无法备份本机数据", os_error_text(errno));
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    throw CommandError(kInvalidBackupFolder);
  }
  return handle;
}

// Takes the backups folder for one backup at a time. The kernel lets go of
// the lock when its holder dies, so a partial file found by the holder was
// left by a backup that can no longer finish.
void lock_backup_folder(const FileDescriptor& folder) {
  if (::flock(folder.get(), LOCK_EX) != 0) fail("无法备份本机数据", os_error_text(errno));
}

// A partial backup or the journal that SQLite keeps beside it while writing.
bool is_partial_backup(int folder, const char* file_name) {
  std::string name = file_name;
  if (!name.starts_with(kBackupPrefix)) return false;
  if (name.ends_with("-journal")) name.resize(name.size() - std::string_view("-journal").size());
  if (!name.ends_with(kPartialSuffix)) return false;
  struct stat status {};
  return ::fstatat(folder, file_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

void remove_partial_backups(const FileDescriptor& folder) {
  // A handle of its own: closedir closes the one it reads.
  DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (listing == nullptr) return;
  // Names are collected first: removing while reading may skip entries.
  std::vector<std::string> partial;
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (is_partial_backup(folder.get(), entry->d_name)) partial.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : partial) ::unlinkat(folder.get(), name.c_str(), 0);
}

// Writes the copy to `partial`, puts it on the disk and only then gives it
// its final name, itself made durable by syncing the folder.
void write_backup(db::Connection& connection, const FileDescriptor& folder, const fs::path& partial,
                  const fs::path& path) {
  // Made empty for its owner alone first: VACUUM INTO writes into an empty
  // file, and would make a missing one 0644 less the umask.
  FileDescriptor created(::openat(folder.get(), partial.filename().c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (created.get() < 0) throw std::runtime_error(os_error_text(errno));
  connection.prepare("VACUUM INTO ?").bind(1, partial.string()).run();
  sync_to_disk(partial, 0);
  int renamed =
      ::renameat(folder.get(), partial.filename().c_str(), folder.get(), path.filename().c_str());
  if (renamed != 0 || ::fsync(folder.get()) != 0) throw std::runtime_error(os_error_text(errno));
}

}  // namespace

Json to_json(const LocalSpaceSummary& summary) {
  Json json = Json::object();
  json["taskCount"] = summary.task_count;
  json["subtaskCount"] = summary.subtask_count;
  json["historyCount"] = summary.history_count;
  return json;
}

LocalSpaceSummary read_local_space_summary(const Json& value) {
  static constexpr std::array<const char*, 3> kFields{"taskCount", "subtaskCount", "historyCount"};
  std::array<std::int64_t, 3> counts{};
  if (value.is_object()) {
    // Members are read in the order the text wrote them, so the first fault
    // in the text is the one reported; a missing field can only be known at
    // the end.
    std::array<bool, 3> seen{};
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
      auto field = std::find(kFields.begin(), kFields.end(), name);
      if (field == kFields.end()) continue;
      auto i = static_cast<std::size_t>(field - kFields.begin());
      if (seen[i]) throw std::invalid_argument(duplicate_field(name));
      counts[i] = read_i64(member);
      seen[i] = true;
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i]) throw std::invalid_argument(std::string("missing field `") + kFields[i] + "`");
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (i >= value.size()) {
        throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                    ", expected struct LocalSpaceSummary with 3 elements");
      }
      counts[i] = read_i64(value[i]);
    }
    if (value.size() > kFields.size()) {
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                  ", expected fewer elements in array");
    }
  } else {
    throw std::invalid_argument(invalid_type(value, "struct LocalSpaceSummary"));
  }
  return {counts[0], counts[1], counts[2]};
}

LocalSpaceSummary inspect_local_space(const fs::path& data_dir) {
  db::Connection connection = open_local_space(data_dir);
  refuse_bound_space(connection);
  return count_local_space(connection);
}

std::string backup_local_space(const fs::path& data_dir) {
  db::Connection connection = open_local_space(data_dir);
  refuse_bound_space(connection);

  fs::path folder = data_dir / kBackupFolder;
  std::error_code error = create_private_folder(folder);
  if (error) fail("无法创建备份目录", os_error_text(error));

  FileDescriptor handle = open_backup_folder(folder);
  lock_backup_folder(handle);
  remove_partial_backups(handle);

  std::string id = random_uuid_v4();
  fs::path path = folder / (std::string(kBackupPrefix) + id + ".db");
  if (!is_utf8(path.string())) throw CommandError("备份路径无效。");
  fs::path partial = folder / (std::string(kBackupPrefix) + id + std::string(kPartialSuffix));
  try {
    write_backup(connection, handle, partial, path);
  } catch (const std::exception& cause) {
    // Whatever was left; a failure here changes nothing.
    for (const std::string& name :
         {partial.filename().string(), partial.filename().string() + "-journal",
          path.filename().string()}) {
      ::unlinkat(handle.get(), name.c_str(), 0);
    }
    fail("无法备份本机数据", cause.what());
  }
  return path.string();
}

void clear_local_space(const fs::path& data_dir, const LocalSpaceSummary& expected) {
  db::Connection connection = open_local_space(data_dir);
  // The write lock is taken before anything is read, so no write can come
  // between the comparison and the deletes.
  std::optional<db::Transaction> transaction;
  try {
    transaction.emplace(connection, db::TransactionMode::immediate);
  } catch (const std::exception& error) {
    fail("无法锁定本机数据", error.what());
  }
  refuse_bound_space(connection);
  if (count_local_space(connection) != expected) throw CommandError(kCountsChanged);

  static constexpr std::array<const char*, 7> kDeletes{"DELETE FROM tasks",
                                                       "DELETE FROM subtasks",
                                                       "DELETE FROM task_events",
                                                       "DELETE FROM history_subtasks",
                                                       "DELETE FROM history_tasks",
                                                       "DELETE FROM history_days",
                                                       "DELETE FROM local_command_receipts"};
  try {
    for (const char* statement : kDeletes) connection.prepare(statement).run();
  } catch (const std::exception& error) {
    fail("无法清空本机空间", error.what());
  }
  try {
    transaction->commit();
  } catch (const std::exception& error) {
    fail("无法保存清空结果", error.what());
  }
}

}  // namespace norvel
