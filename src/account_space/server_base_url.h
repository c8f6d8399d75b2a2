// The server this build talks to, as its base URL (no trailing slash): the
// account token and the account files are bound to it.
#pragma once

#include <string_view>

namespace norvel {

std::string_view account_server_base_url();

}  // namespace norvel
