// Whether bytes are well-formed UTF-8: the check of texts that come from
// outside (paths, the stored token) before they are used, and the repair of
// stored texts that are read as JSON.
#pragma once

#include <string>
#include <string_view>

namespace norvel {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view bytes);

// `bytes` with U+FFFD in place of what is not UTF-8: one for each start of a
// sequence that is cut short or broken off, one for each other stray byte.
std::string with_utf8_replacements(std::string_view bytes);

}  // namespace norvel
