/*
 * Parses UUID text into canonical form. parse_uuid strips an optional urn:uuid: prefix (matched in
 * any case) or surrounding braces. digits_of then checks the hyphen positions of the 36-character
 * form or the plain 32-digit length, requires every digit to be hexadecimal, and lowers them. The
 * digits are re-hyphenated as 8-4-4-4-12. canonical_device_id builds on parse_uuid and accepts the
 * input only when it already equals that canonical text once lowered.
 */
#include "sync_storage/device_id.h"

#include <cctype>
#include <string_view>

#include "core/reply.h"

namespace norvel::sync_storage {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The 32 digits of a hyphenated (36) or plain (32) UUID, or none.
std::optional<std::string> digits_of(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen) {
        if (text[i] != '-') return std::nullopt;
      } else {
        digits.push_back(text[i]);
      }
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return lower(digits);
}

}  // namespace

std::optional<std::string> parse_uuid(const std::string& text) {
  std::string_view view = text;
  // Requires more than nine characters so the prefix cannot be the whole text. The prefix is
  // lowered before comparing, so an upper-case prefix is stripped too.
  if (view.size() > 9 && lower(view.substr(0, 9)) == "urn:uuid:") {
    view.remove_prefix(9);
  } else if (view.size() >= 2 && view.front() == '{' && view.back() == '}') {
    view = view.substr(1, view.size() - 2);
  }
  std::optional<std::string> digits = digits_of(view);
  if (!digits) return std::nullopt;
  return digits->substr(0, 8) + "-" + digits->substr(8, 4) + "-" + digits->substr(12, 4) + "-" +
         digits->substr(16, 4) + "-" + digits->substr(20);
}

std::string canonical_device_id(const std::string& text) {
  std::optional<std::string> canonical = parse_uuid(text);
  if (!canonical) throw CommandError("历史来源设备标识无效");
  // Comparing against the lowered input rejects braces, the urn prefix and the plain form. For
  // example, 32 plain digits gain four hyphens in canonical form and so differ.
  if (*canonical != lower(text)) throw CommandError("历史来源设备标识格式无效");
  return *canonical;
}

}  // namespace norvel::sync_storage
