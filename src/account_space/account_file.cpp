/*
 * Turns an account id into its account file name and SQL-bridge URL, checking the id's form first,
 * so only a 36-byte lowercase hex-and-dash id ever reaches a path.
 */
#include "account_space/account_file.h"

#include "core/reply.h"

namespace norvel {

std::string account_database_name(std::string_view account_id) {
  constexpr std::size_t kLength = 36;
  bool valid = account_id.size() == kLength;
  for (std::size_t i = 0; valid && i < kLength; ++i) {
    char c = account_id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      valid = c == '-';
    } else {
      valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
  }
  if (!valid) throw CommandError("账号标识无效");
  return "account-" + std::string(account_id) + ".db";
}

std::string account_database_url(std::string_view account_id) {
  return "sqlite:" + account_database_name(account_id);
}

}  // namespace norvel
