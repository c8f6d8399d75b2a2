/*
 * Turns a database URL into a file name by accepting, after the "sqlite:" prefix, only the exact
 * local name or an account name of fixed shape, and throwing CommandError for everything else.
 */
#include "sql_bridge/database_url.h"

#include <algorithm>

#include "core/reply.h"

namespace norvel {

namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr std::string_view kLocal = "notes.db";
constexpr std::string_view kAccountPrefix = "account-";
constexpr std::string_view kAccountSuffix = ".db";
constexpr std::size_t kAccountIdLength = 36;

bool is_account_file(std::string_view name) {
  // Account names are exactly 8 + 36 + 3 = 47 characters long, so a name with an empty or longer
  // id fails here.
  if (name.size() != kAccountPrefix.size() + kAccountIdLength + kAccountSuffix.size()) return false;
  if (!name.starts_with(kAccountPrefix) || !name.ends_with(kAccountSuffix)) return false;
  std::string_view id = name.substr(kAccountPrefix.size(), kAccountIdLength);
  // Only lower-case hex digits and hyphens may appear, so a slash, a dot or an upper-case letter
  // in the id is refused; hyphen positions are not checked.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

}  // namespace

std::string database_file_name(std::string_view url) {
  if (url.starts_with(kScheme)) {
    std::string_view name = url.substr(kScheme.size());
    if (name == kLocal || is_account_file(name)) return std::string(name);
  }
  throw CommandError("invalid database URL " + std::string(url) +
                     ": only sqlite:notes.db and sqlite:account-<account id>.db are allowed");
}

}  // namespace norvel
