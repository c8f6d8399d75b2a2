/*
 * Opens an account file for a sync step in three stages: naming the data folder, opening the
 * existing file, and reading its single identity row. A failure in any stage becomes that stage's
 * own text joined to the cause. The file is returned only when the identity row names this
 * server's base URL and the given account id. A missing row counts as a mismatch.
 */
#include "sync_storage/account_file.h"

#include <chrono>
#include <exception>
#include <optional>

#include "account_space/account_file.h"
#include "config_values.h"
#include "core/reply.h"
#include "sync_storage/step_error.h"

namespace norvel::sync_storage {

namespace {

// Another connection (the page's SQL bridge) may hold the file; a sync step
// waits longer for it than the usual five seconds.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

}  // namespace

db::Connection open_account_space_for_sync(const DataDirResolver& data_dir,
                                           const std::string& account_id) {
  std::filesystem::path folder;
  try {
    folder = data_dir();
  } catch (const std::exception& error) {
    fail_step("无法定位账号数据目录", error.what());
  }
  // An id that breaks the name rule throws its own error here, outside the wrapped stages.
  std::filesystem::path path = folder / norvel::account_database_name(account_id);

  std::optional<db::Connection> connection;
  try {
    connection.emplace(db::Connection::open({.path = path,
                                             .create_if_missing = false,
                                             .busy_timeout = kBusyTimeout,
                                             .no_follow = true}));
  } catch (const std::exception& error) {
    fail_step("无法打开账号数据", error.what());
  }

  bool matches = false;
  try {
    auto identity =
        connection->prepare("SELECT server_url,account_id FROM sync_identity WHERE singleton=1");
    // No row leaves matches false, so an unbound file is refused as a mismatch, not as a failed
    // query.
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
