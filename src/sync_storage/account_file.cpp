#include "sync_storage/account_file.h"

#include <chrono>
#include <exception>
#include <optional>

#include "config_values.h"
#include "core/reply.h"
#include "sync_storage/step_error.h"

namespace norvel::sync_storage {

namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_account_id(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? id[i] != '-' : !is_lower_hex(id[i])) return false;
  }
  return true;
}

// Another connection (the page's SQL bridge) may hold the file; a sync step
// waits longer for it than the usual five seconds.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

}  // namespace

std::string account_database_name(const std::string& account_id) {
  if (!is_account_id(account_id)) throw CommandError("账号标识无效");
  return "account-" + account_id + ".db";
}

db::Connection open_account_space_for_sync(const DataDirResolver& data_dir,
                                           const std::string& account_id) {
  std::filesystem::path folder;
  try {
    folder = data_dir();
  } catch (const std::exception& error) {
    fail_step("无法定位账号数据目录", error.what());
  }
  std::filesystem::path path = folder / account_database_name(account_id);

  std::optional<db::Connection> connection;
  try {
    connection.emplace(db::Connection::open(
        {.path = path, .create_if_missing = false, .busy_timeout = kBusyTimeout}));
  } catch (const std::exception& error) {
    fail_step("无法打开账号数据", error.what());
  }

  bool matches = false;
  try {
    auto identity =
        connection->prepare("SELECT server_url,account_id FROM sync_identity WHERE singleton=1");
    if (identity.step()) {
      matches =
          identity.text(0) == config::values::kServerBaseUrl && identity.text(1) == account_id;
    }
  } catch (const std::exception& error) {
    fail_step("无法验证账号数据空间", error.what());
  }
  if (!matches) throw CommandError("账号数据空间身份不匹配");
  return std::move(*connection);
}

}  // namespace norvel::sync_storage
