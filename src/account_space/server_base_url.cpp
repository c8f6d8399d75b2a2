/*
 * Returns the base URL the build fixes as NORVEL_ACCOUNT_SERVER_BASE_URL.
 */
#include "account_space/server_base_url.h"

namespace norvel {

std::string_view account_server_base_url() {
  return NORVEL_ACCOUNT_SERVER_BASE_URL;
}

}  // namespace norvel
