// One SQLite connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "db/error.h"
#include "db/statement.h"

struct sqlite3;

namespace norvel::db {

// The largest string or blob that the page's SQL bridge reads or makes; SQLite
// bounds every row it writes by the same length. Native code that writes to
// a file the page reads keeps to it too, so that nothing it stores is out of
// the page's reach.
inline constexpr int kMaxValueBytes = 16 << 20;

struct ConnectOptions {
  std::filesystem::path path;
  // Create the file when it does not exist; otherwise opening a missing file
  // fails with SQLite's "unable to open database file". A new file is
  // readable and writable by its owner alone (0600), and so are the journals
  // SQLite keeps beside it.
  bool create_if_missing = false;
  // How long a statement waits for another connection's lock before it fails
  // with "database is locked".
  std::chrono::milliseconds busy_timeout{5000};
  // Open the file only under its one name: not through a symbolic link
  // (SQLITE_OPEN_NOFOLLOW), and not when it has other names (hard links),
  // through which writes would land in a file elsewhere.
  bool no_follow = false;
  // Let ATTACH take "file:" URIs, so that a file can be attached read-only
  // ("?mode=ro"), which never creates it. The main file's path is still taken
  // as a plain file name.
  bool attach_uris = false;
};

enum class FileKind {
  missing,  // nothing at the path
  regular,  // a plain file, with no other name than this one
  other,    // a folder, a link (symbolic, or a plain file with hard links), a
            // FIFO, a device, a socket
};

// What is at `path` itself, links not followed. Throws std::system_error
// when the path cannot be examined for another reason than its absence.
FileKind file_kind(const std::filesystem::path& path);

// Owns an open sqlite3 handle. Every connection has foreign keys switched on;
// recursive triggers stay off (the schema's triggers rely on that). Every
// connection is also in SQLite's defensive mode and cannot load extensions. A
// connection may move between threads but must not be used by two at once.
class Connection {
 public:
  // Opens the file named by the options. The path is taken as a plain file
  // name, never as a URI.
  static Connection open(const ConnectOptions& options);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in order, discarding result rows; stops at
  // the first statement that fails. Statements already run are not undone:
  // wrap the call in a Transaction when that matters. A text holding a NUL
  // byte is refused whole.
  void execute_script(std::string_view sql);

  // Compiles exactly one statement; text after it other than whitespace and
  // comments is refused rather than silently ignored.
  Statement prepare(std::string_view sql);

  // Rows changed by the latest INSERT, UPDATE or DELETE (not counting the
  // changes its triggers made).
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // False while a transaction is open.
  bool autocommit() const;

  // From now on refuses, with SQLite's "string or blob too big", every
  // string or blob longer than `bytes` that a statement binds, makes or
  // reads, and every row that long that it writes.
  void limit_length(int bytes);

  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit Connection(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace norvel::db
