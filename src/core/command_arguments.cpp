/*
 * Turns one command's JSON payload into typed arguments and throws ArgumentError, in the shell's
 * wording, at the first problem. Every getter looks its key up through find, which scans all
 * members so that a key written twice is caught. required adds the missing-key error, and invalid
 * wraps any reason with the key and command. JSON-valued getters also pass the value through
 * whole, which refuses nested objects with repeated member names.
 */
#include "core/command_arguments.h"

#include <limits>
#include <stdexcept>

#include "core/json_text.h"

namespace norvel {

namespace {

// How the reader names what it found.
std::string describe(const Json& value) {
  // Scalars show their compact JSON in backticks, strings show their quoted dump, and containers
  // show only a kind name; the default case covers every remaining type value.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "byte array";
  }
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::int64_t read_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // A value above the signed maximum, e.g. 9223372036854775808, is the right kind but out of
    // range, so it reports "invalid value" rather than "invalid type".
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw std::invalid_argument("invalid value: " + describe(value) + ", expected i64");
    }
    return static_cast<std::int64_t>(number);
  }
  // The JSON reader keeps integers written without fraction or exponent as
  // integers; 2.0, 1e3 and integers beyond 64 bits arrive as floating point.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floats, strings, null, booleans and containers all end here as a type mismatch.
  throw std::invalid_argument(invalid_type(value, "i64"));
}

const Json* CommandArguments::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  const Json* found = nullptr;
  // The scan goes on after a match because a payload from parse_json can hold the same name twice,
  // and lookup by name would see only the first.
  for (const auto& [name, value] : payload_.get_ref<const Json::object_t&>()) {
    if (name != key) continue;
    // The text named this argument twice: neither value is taken.
    if (found) throw invalid(key, duplicate_field(key));
    found = &value;
  }
  return found;
}

const Json& CommandArguments::whole(std::string_view key, const Json& value) const {
  // The whole nested value is checked depth first, so the reason names the inner repeated member,
  // e.g. "duplicate field `title`" for {"value": {"title": 1, "title": 2}}, while the prefix still
  // names the argument key.
  if (auto name = first_repeated_key(value)) throw invalid(key, duplicate_field(*name));
  return value;
}

const Json& CommandArguments::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) {
    throw invalid(key,
                  "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return *value;
}

ArgumentError CommandArguments::invalid(std::string_view key, std::string_view reason) const {
  return ArgumentError("invalid args `" + std::string(key) + "` for command `" +
                       std::string(command_) + "`: " + std::string(reason));
}

std::string CommandArguments::text(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_string()) throw invalid(key, invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::int64_t CommandArguments::integer(std::string_view key) const {
  // Going through record turns read_i64's std::invalid_argument text into the reason, prefixed
  // with the key and command.
  return record(key, [](const Json& value) { return read_i64(value); });
}

std::optional<std::string> CommandArguments::optional_text(std::string_view key) const {
  const Json* value = find(key);
  // Null and an absent key both give none; only a present, non-null, non-string value fails.
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw invalid(key, invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Json CommandArguments::json_value(std::string_view key) const {
  return whole(key, required(key));
}

std::optional<Json> CommandArguments::optional_json(std::string_view key) const {
  const Json* value = find(key);
  // Null counts as absent here, unlike json_value, which returns null as a value.
  if (!value || value->is_null()) return std::nullopt;
  return whole(key, *value);
}

std::vector<std::string> CommandArguments::text_list(std::string_view key) const {
  const Json& value = required(key);
  if (!value.is_array()) throw invalid(key, invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  // Elements are checked in order, and the first one that is not a string fails the whole list.
  for (const Json& element : value) {
    if (!element.is_string()) throw invalid(key, invalid_type(element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace norvel
