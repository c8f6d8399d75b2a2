// Whether bytes are well-formed UTF-8: the check of texts that come from
// outside (paths, the stored token) before they are used.
#pragma once

#include <string_view>

namespace norvel {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view bytes);

}  // namespace norvel
