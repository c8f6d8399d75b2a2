#include "db/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace norvel::db {
namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  throw Error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
              db != nullptr ? sqlite3_extended_errcode(db) : rc);
}

// Compiles the first statement of `sql`; `tail` receives what follows it.
// Returns nullptr when the text holds only whitespace and comments.
sqlite3_stmt* compile(sqlite3* db, std::string_view sql, std::string_view& tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &end);
  if (rc != SQLITE_OK) fail(db, rc);
  tail = sql.substr(static_cast<std::size_t>(end - sql.data()));
  return stmt;
}

// True when `text` holds nothing but whitespace, comments and semicolons.
bool only_trivia(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ';') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return true;
    } else if (text.substr(i, 2) == "/*") {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return true;
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// SQLite would make a new database file 0644 less the umask, and gives its
// journals the rights of the database file; the files hold the user's data,
// so a missing one is made empty (which SQLite takes as a new database) for
// its owner alone first. A link or anything else already there is left for
// the open to judge, and so is a failure here.
void create_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  struct stat attributes;
  if (::lstat(path.c_str(), &attributes) != 0) {
    if (errno == ENOENT) return FileKind::missing;
    throw std::system_error(errno, std::generic_category());
  }
  if (!S_ISREG(attributes.st_mode) || attributes.st_nlink != 1) return FileKind::other;
  return FileKind::regular;
}

Connection Connection::open(const ConnectOptions& options) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE;
  if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  if (options.no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
  if (options.attach_uris) flags |= SQLITE_OPEN_URI;

  sqlite3* raw = nullptr;
  // With URIs on, a main path beginning "file:" would be read as one; an
  // absolute or "./" path never is.
  std::string path = options.path.string();
  if (options.attach_uris && !path.starts_with('/')) path = "./" + path;
  if (options.create_if_missing) create_private_file(path);
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 hands out a handle even on failure; it must be closed.
  Connection connection(raw);
  if (rc != SQLITE_OK) fail(raw, rc);
  // SQLite refuses a symbolic link but opens a file that has other names.
  // Callers look before they open, with their own messages; this look, once
  // the file is open (and created), also covers a name changed in between.
  if (options.no_follow && file_kind(options.path) != FileKind::regular) {
    throw Error("the database file has other names (hard links) or is not a plain file");
  }

  // Whatever a file holds or a statement asks, the schema cannot be edited
  // as text (a malformed schema would make the file unreadable) and no
  // extension is loaded. The schema stays trusted: its triggers call the JSON
  // functions, which this SQLite does not mark as free of side effects; the
  // functions that have side effects are direct-only, so no trigger or view
  // reaches them either way.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
  connection.execute_script("PRAGMA foreign_keys = ON");
  return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

void Connection::execute_script(std::string_view sql) {
  // SQLite ends a text at its first NUL byte without moving past it, so the
  // rest could neither run nor be skipped. Refused before anything runs.
  if (sql.find('\0') != std::string_view::npos) throw Error("SQL text contains a NUL byte");
  while (!sql.empty()) {
    std::string_view tail;
    sqlite3_stmt* raw = compile(db_, sql, tail);
    sql = tail;
    if (raw == nullptr) continue;  // whitespace or a comment
    Statement statement(raw);
    statement.run();
  }
}

Statement Connection::prepare(std::string_view sql) {
  std::string_view tail;
  sqlite3_stmt* raw = compile(db_, sql, tail);
  if (raw == nullptr) throw Error("no SQL statement to prepare");
  Statement statement(raw);
  if (!only_trivia(tail)) throw Error("only one SQL statement can be prepared at a time");
  return statement;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

void Connection::limit_length(int bytes) {
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes);
}

}  // namespace norvel::db
