#include "sync_storage/payload_text.h"

#include <nlohmann/json.hpp>

#include "core/json_text.h"

namespace norvel::sync_storage {

namespace {

// nlohmann::json keeps object members in a std::map, so its compact dump
// writes them in ascending byte order at every depth.
using SortedJson = nlohmann::json;

SortedJson sorted(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      SortedJson out = SortedJson::object();
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted(it.value());
      return out;
    }
    case Json::value_t::array: {
      SortedJson out = SortedJson::array();
      for (const Json& element : value) out.push_back(sorted(element));
      return out;
    }
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    default:
      return nullptr;
  }
}

}  // namespace

std::string payload_json_text(const Json& value) {
  return to_json_text(sorted(value));
}

std::optional<std::string> payload_json_text(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return payload_json_text(*value);
}

std::optional<Json> parse_stored_payload(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Anything that writes to the file may have stored the text; a value
  // nested without bound would overflow the stack of whatever walks it.
  Json value = parse_stored_json(*text);
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace norvel::sync_storage
