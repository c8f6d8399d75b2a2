// Whether bytes are well-formed UTF-8.
#ifndef NORVEL_ACCOUNT_SPACE_UTF8_H_
#define NORVEL_ACCOUNT_SPACE_UTF8_H_

#include <string_view>

namespace norvel {

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view bytes);

}  // namespace norvel

#endif  // NORVEL_ACCOUNT_SPACE_UTF8_H_
