// The stored JSON text of task versions and history snapshots.
//
// Native code stores a version as compact text with the members of every
// object in ascending byte order of their names, numbers as they came. A
// version that is none (a deleted task) is stored as SQL NULL, never as the
// text null. Stored texts are read back as values and compared with
// json_equal, never as text.
#pragma once

#include <optional>
#include <string>

#include "core/reply.h"

namespace norvel::sync_storage {

// The stored text of a value: compact, members sorted at every depth; bytes
// of a string that are not UTF-8 (a value read from a column) as U+FFFD.
std::string payload_json_text(const Json& value);

// None stays none.
std::optional<std::string> payload_json_text(const std::optional<Json>& value);

// Reads a stored text strictly: white space may follow the value, nothing
// else. NULL gives none. Throws the JSON reader's error, also for a value
// nested deeper than a request may be (core/json_text.h).
std::optional<Json> parse_stored_payload(const std::optional<std::string>& text);

}  // namespace norvel::sync_storage
