/*
 * Owns one prepared sqlite3_stmt, move-only and finalized on destruction. The bind overloads pass
 * 1-based parameter indexes to SQLite and turn failures into Error through check_bind. step() and
 * run() drive execution. The typed column getters first check the storage class through expect, so
 * a column holding another type throws instead of being converted by SQLite.
 */
#include "db/statement.h"

#include <sqlite3.h>

#include <utility>

namespace norvel::db {
namespace {

// Names used in type-mismatch messages; the "?" fallback only covers values outside the enum.
const char* type_name(ColumnType type) {
  switch (type) {
    case ColumnType::integer:
      return "INTEGER";
    case ColumnType::real:
      return "REAL";
    case ColumnType::text:
      return "TEXT";
    case ColumnType::blob:
      return "BLOB";
    case ColumnType::null:
      return "NULL";
  }
  return "?";
}

}  // namespace

// The moved-from statement keeps a null pointer, which sqlite3_finalize accepts as a no-op in its
// destructor.
Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The current statement is finalized before this object takes over the other one, so it is not
    // leaked.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// An out-of-range index gets a message naming the index but keeps SQLite's code. Other failures
// carry the connection's own message and extended code.
void Statement::check_bind(int rc, int index) {
  if (rc == SQLITE_OK) return;
  sqlite3* db = sqlite3_db_handle(stmt_);
  if (rc == SQLITE_RANGE) {
    throw Error("parameter index " + std::to_string(index) + " is out of range", rc);
  }
  throw Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index), index);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), index);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), index);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit length means the view need not
  // end in a NUL.
  check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  // An empty optional binds SQL NULL.
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A null data pointer would bind NULL; an empty blob must stay a blob.
  static const std::uint8_t empty = 0;
  // An empty span may report a null data() pointer, so a one-byte static stands in as the address
  // while the length stays 0.
  const void* data = blob.empty() ? &empty : blob.data();
  check_bind(sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT), index);
  return *this;
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

int Statement::parameter_index(std::string_view name) const {
  // The name is copied into a std::string to get a NUL-terminated string. SQLite returns 0 for an
  // unknown name, which becomes an Error.
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0) throw Error("no parameter named " + std::string(name));
  return index;
}

std::string Statement::parameter_name(int index) const {
  const char* name = sqlite3_bind_parameter_name(stmt_, index);
  // A nameless parameter has no name, so an empty string is returned.
  return name != nullptr ? name : "";
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3* db = sqlite3_db_handle(stmt_);
  // The message and code are read before sqlite3_reset so they describe the failed step; the reset
  // lets the statement be stepped again.
  Error error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  sqlite3_reset(stmt_);
  throw error;
}

// Steps until done, discarding any rows, and returns the connection's change count for the most
// recent statement.
std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

ColumnType Statement::column_type(int column) const {
  // Out-of-range columns are caught here so they throw with their own text before SQLite is asked.
  if (column < 0 || column >= column_count()) {
    throw Error("column " + std::to_string(column) + " is out of range");
  }
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
      return ColumnType::integer;
    case SQLITE_FLOAT:
      return ColumnType::real;
    case SQLITE_TEXT:
      return ColumnType::text;
    case SQLITE_BLOB:
      return ColumnType::blob;
    // SQLITE_NULL is the only other storage class and lands here.
    default:
      return ColumnType::null;
  }
}

void Statement::expect(int column, ColumnType wanted) const {
  ColumnType actual = column_type(column);
  if (actual != wanted) {
    // For example: "column 0 (x) holds TEXT, not INTEGER".
    throw Error("column " + std::to_string(column) + " (" + column_name(column) + ") holds " +
                type_name(actual) + ", not " + type_name(wanted));
  }
}

std::int64_t Statement::int64(int column) const {
  expect(column, ColumnType::integer);
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  // NULL becomes nullopt. Any other non-integer value still throws through int64.
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

double Statement::real(int column) const {
  expect(column, ColumnType::real);
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
  expect(column, ColumnType::text);
  // The length is taken after the text pointer and used explicitly, so the copy keeps every byte,
  // including embedded NULs.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::vector<std::uint8_t> Statement::blob(int column) const {
  expect(column, ColumnType::blob);
  // The bytes are copied into the vector, so the result stays valid after the next step or reset.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(stmt_, column));
}

}  // namespace norvel::db
