// Reading JSON text that comes from outside the program: requests of the
// page and of the test host, the command arguments inside them, and JSON
// kept in the data files, which anything that can write to them may have put
// there.
//
// Two things set this reader apart from the JSON library's own parse:
// - Nesting is bounded. Values nested deeper than the bound are refused as a
//   whole, so that nothing later (copying, writing, destroying the value)
//   recurses far enough to overflow a thread's stack.
// - Object members keep the order of the text, and a member whose name was
//   already used in the same object is kept as well, instead of silently
//   replacing the first. Readers of arguments can then refuse repeated names
//   with the reader's "duplicate field" error, at the place in the text where
//   the repetition stands. Lookups by name (find, operator[]) see the first.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/reply.h"

namespace norvel {

// Deeper than any request the program's pages send (a task payload with its
// subtasks is four levels inside the arguments) by a wide margin.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The text is not one JSON value: what() says where and why.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text nests arrays and objects deeper than the bound.
class JsonDepthError : public JsonSyntaxError {
 public:
  using JsonSyntaxError::JsonSyntaxError;
};

// Parses exactly one JSON value (surrounding whitespace allowed). Throws
// JsonDepthError or JsonSyntaxError.
Json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Reads JSON kept in a data file (a stored task version, a conflict record)
// as the JSON library reads it (a member name that stands twice keeps its
// last value), with the same bound on nesting as requests: nothing the
// program stores nests deeper, since it only stores what a request carried
// or what it built itself. Bytes that are not UTF-8 are read as U+FFFD:
// the file's SQL builds JSON from whatever bytes a column holds. Throws
// JsonDepthError, or the library's parse error with its own text.
Json parse_stored_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The first member name, in text order and depth first, that stands twice in
// one object of `value`; none when every object's names are distinct.
std::optional<std::string> first_repeated_key(const Json& value);

// The reader's text for a repeated member name: "duplicate field `{name}`".
std::string duplicate_field(std::string_view name);

}  // namespace norvel
