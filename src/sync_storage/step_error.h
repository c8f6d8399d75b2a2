// The error texts of the sync commands: a Chinese sentence alone, or a step's
// message, a full-width colon and the underlying error's text. Errors of the
// SQL layer and of the JSON reader that a command body does not wrap reach
// the page as their own text.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "core/reply.h"
#include "core/system_text.h"
#include "db/connection.h"

namespace norvel::sync_storage {

[[noreturn]] inline void fail_step(std::string_view step, std::string_view cause) {
  throw CommandError(std::string(step) + "：" + std::string(cause));
}

// A write refused because a value or a row would be larger than the page's
// bridge can read back (db::kMaxValueBytes); the same words as the bridge's.
inline bool too_big(const std::exception& error) {
  const auto* sql = dynamic_cast<const db::Error*>(&error);
  return sql && (sql->code() & 0xff) == SQLITE_TOOBIG;
}
[[noreturn]] inline void fail_too_big(const std::exception& error) {
  fail_step("同步数据过大，未保存", "a value larger than " + size_text(db::kMaxValueBytes) +
                                        " was refused (" + error.what() + ")");
}

// Runs `write`; a failure of it becomes `step`'s message with the cause.
template <typename Write>
void as_step(std::string_view step, Write&& write) {
  try {
    write();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& error) {
    if (too_big(error)) fail_too_big(error);
    fail_step(step, error.what());
  }
}

}  // namespace norvel::sync_storage
