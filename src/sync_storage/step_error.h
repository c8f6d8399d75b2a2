// The error texts of the sync commands: a Chinese sentence alone, or a step's
// message, a full-width colon and the underlying error's text. Errors of the
// SQL layer and of the JSON reader that a command body does not wrap reach
// the page as their own text.
#pragma once

#include <string>
#include <string_view>

#include "core/reply.h"

namespace norvel::sync_storage {

[[noreturn]] inline void fail_step(std::string_view step, std::string_view cause) {
  throw CommandError(std::string(step) + "：" + std::string(cause));
}

// Runs `write`; a failure of it becomes `step`'s message with the cause.
template <typename Write>
void as_step(std::string_view step, Write&& write) {
  try {
    write();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& error) {
    fail_step(step, error.what());
  }
}

}  // namespace norvel::sync_storage
