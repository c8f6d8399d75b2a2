// History-source device ids as other devices send them.
#pragma once

#include <optional>
#include <string>

namespace norvel::sync_storage {

// Reads a UUID in any of its usual notations (hyphenated, 32 plain digits,
// in braces, "urn:uuid:" before it; digits of either case) and gives its
// canonical text: hyphenated, lower case. None when it is no UUID.
std::optional<std::string> parse_uuid(const std::string& text);

// The canonical id of a history source, accepting only the hyphenated form
// (in either case). Throws "历史来源设备标识无效" for text that is no UUID and
// "历史来源设备标识格式无效" for another notation of one.
std::string canonical_device_id(const std::string& text);

}  // namespace norvel::sync_storage
