// The server this build talks to, as its base URL (no trailing slash): the
// account token and the account files are bound to it.
#ifndef NORVEL_ACCOUNT_SPACE_SERVER_BASE_URL_H_
#define NORVEL_ACCOUNT_SPACE_SERVER_BASE_URL_H_

#include <string_view>

namespace norvel {

std::string_view account_server_base_url();

}  // namespace norvel

#endif  // NORVEL_ACCOUNT_SPACE_SERVER_BASE_URL_H_
