// One compiled SQL statement.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"

struct sqlite3_stmt;

namespace norvel::db {

// The storage class of a column value of the current row.
enum class ColumnType { integer, real, text, blob, null };

// Owns a prepared sqlite3_stmt. Made by Connection::prepare and only valid
// while that connection is open.
//
// Parameters are numbered from 1. A statement written with `?` binds by
// position; one written with `$1`, `$2`, ... should be bound by name
// (bind("$2", v)), because SQLite numbers named parameters by their first
// appearance in the text, not by the digits in their names.
//
// The typed reads check the storage class of the value and throw Error when
// it is not the one asked for: no silent conversion from NULL to 0 or "".
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, std::int64_t{value}); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, std::span<const std::uint8_t> blob);
  // Binds the parameter called `name` (with its prefix: "$1", ":id", "@x").
  template <class T>
  Statement& bind(std::string_view name, T&& value) {
    return bind(parameter_index(name), std::forward<T>(value));
  }

  int parameter_count() const;
  // The index of a named parameter; throws Error when there is none.
  int parameter_index(std::string_view name) const;
  // The name of parameter `index` with its prefix, or "" for a `?`.
  std::string parameter_name(int index) const;

  // Runs the statement to its next row: true when a row is available, false
  // when the statement has finished. A failure throws Error with SQLite's
  // text and resets the statement.
  bool step();
  // Steps until the statement has finished, ignoring rows; returns changes().
  std::int64_t run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  ColumnType column_type(int column) const;
  bool is_null(int column) const { return column_type(column) == ColumnType::null; }

  std::int64_t int64(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::vector<std::uint8_t> blob(int column) const;

  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  void check_bind(int rc, int index);
  void expect(int column, ColumnType wanted) const;

  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace norvel::db
