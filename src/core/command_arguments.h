// Reading a command's arguments from the JSON object that the page sent.
//
// Each argument is looked up under its camelCase key; the order of the keys
// and any extra keys do not matter, and the key "app" is never read (the
// shell supplies the application handle itself). A key that the text repeats
// fails when its argument is read ("duplicate field `{key}`"), and so does a
// JSON value argument holding an object with a repeated member name: the
// payload must come from parse_json (core/json_text.h), which keeps both. A command reads its
// arguments in the order of its parameters and stops at the first failure,
// which throws ArgumentError with the shell's text:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason for a missing key is "command {command} missing required
// key {key}" and otherwise the reader's account of what it found and what it
// expected, e.g. "invalid type: floating point `2.0`, expected i64".
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"

namespace norvel {

class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
};

// The reader's text for a value of the wrong kind: "invalid type: {what the
// value is}, expected {expected}". Record readers use it too.
std::string invalid_type(const Json& value, std::string_view expected);

// Reads a JSON integer that fits a signed 64-bit integer. A number with a
// fraction or an exponent, one outside the range, or any other value throws
// std::invalid_argument with the reader's text.
std::int64_t read_i64(const Json& value);

class CommandArguments {
 public:
  // `payload` must outlive this reader. A payload that is not a JSON object
  // has no keys.
  CommandArguments(std::string_view command, const Json& payload)
      : command_(command), payload_(payload) {}

  // A JSON string, any content; missing or null fails.
  std::string text(std::string_view key) const;
  // A JSON integer within the signed 64-bit range; missing or null fails.
  std::int64_t integer(std::string_view key) const;
  // A JSON string, or none when the key is missing or null.
  std::optional<std::string> optional_text(std::string_view key) const;
  // Any JSON value unchanged (null is the value null); missing fails.
  Json json_value(std::string_view key) const;
  // Any JSON value other than null unchanged; none when missing or null.
  std::optional<Json> optional_json(std::string_view key) const;
  // A JSON array of strings (empty allowed); missing or null fails.
  std::vector<std::string> text_list(std::string_view key) const;

  // A record read by `reader`, a callable taking the JSON value (null
  // included) that throws a std::exception whose what() is the reason.
  // A missing key fails like any required argument. The reader sees members
  // as the text wrote them, repeated names included, and refuses those
  // itself, in text order.
  template <typename Reader>
  auto record(std::string_view key, Reader&& reader) const -> decltype(reader(Json())) {
    const Json& value = required(key);
    try {
      return reader(value);
    } catch (const std::exception& error) {
      throw invalid(key, error.what());
    }
  }

  std::string_view command() const noexcept { return command_; }

 private:
  const Json* find(std::string_view key) const;
  const Json& required(std::string_view key) const;
  // `value`, unless one of its objects repeats a member name.
  const Json& whole(std::string_view key, const Json& value) const;
  ArgumentError invalid(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const Json& payload_;
};

}  // namespace norvel

