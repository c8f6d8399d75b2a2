// Errors of the SQL access layer.
#pragma once

#include <stdexcept>
#include <string>

namespace norvel::db {

// Every failure of this layer. what() is SQLite's own text (for a trigger's
// RAISE the trigger's message, for a constraint SQLite's "... constraint
// failed: ..." text) or, for failures of this layer itself (the migration
// runner's refusals, type mismatches, pool time-outs), a text of its own.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}

  // SQLite's extended result code, or 0 when the error is not SQLite's.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace norvel::db
