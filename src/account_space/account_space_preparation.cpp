/*
 * Prepares an account's database file: validates the id into a file name, makes the data folder,
 * refuses anything that is not a plain file, then opens the file and runs three steps in a fixed
 * order. check_before_migrating refuses foreign tables, views and triggers, a file bound to
 * another server or account, and an unbound file that already holds data. Only then do the
 * migrations run, and bind_in_transaction records the identity, the sync cursor and a device id in
 * one transaction. summarize then reopens the file without creating it and counts what it holds.
 * Failures reach the caller as CommandError texts, with step prefixing the stage that failed.
 */
#include "account_space/account_space_preparation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "account_space/account_file.h"
#include "core/app_data_dir.h"
#include "core/system_text.h"
#include "db/connection.h"
#include "db/migrate.h"
#include "db/transaction.h"
#include "local_space/migrations.h"

namespace norvel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentityMismatch = "账号空间身份不匹配，已停止打开";
constexpr const char* kUnboundWithData = "未绑定的数据库已有数据，不能自动绑定账号";
constexpr const char* kUnknownTable = "账号数据文件包含未知数据表，已停止打开";

// Views and triggers the schema makes; anything else of either kind is as
// foreign as an unknown table (a trigger runs on every write of ours).
constexpr std::array<std::string_view, 1> kKnownViews{"task_payloads"};
constexpr std::array<std::string_view, 16> kKnownTriggers{"subtasks_insert_completion",
                                                          "subtasks_update_completion",
                                                          "subtasks_delete_completion",
                                                          "tasks_delete_subtasks",
                                                          "tasks_insert_initial_subtasks",
                                                          "tasks_update_details",
                                                          "history_observe",
                                                          "history_run_command",
                                                          "tasks_category_on_create",
                                                          "tasks_category_on_edit",
                                                          "sync_identity_no_update",
                                                          "sync_identity_no_delete",
                                                          "local_task_deduplicate",
                                                          "local_task_run",
                                                          "task_sort_order_sync",
                                                          "subtask_sort_order_sync"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Admits the data tables plus sync_identity and the migrations table. Those two are not in
// kKnownTables, so they are never counted when deciding whether a file holds data.
bool admitted_table(std::string_view name) {
  return listed(kKnownTables, name) || name == "sync_identity" || name == db::kMigrationsTable;
}

// Joins the step and the cause with a full-width colon.
[[noreturn]] void fail(const char* step, const std::string& cause) {
  throw CommandError(std::string(step) + "：" + cause);
}

// Runs `work`, turning any failure into "{step}：{cause}"; CommandErrors of
// the work pass unchanged.
template <typename Work>
auto step(const char* message, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const CommandError&) {
    // A text already written for the user is not given a second prefix.
    throw;
  } catch (const std::exception& error) {
    // fail never returns, so no value is needed after this catch.
    fail(message, error.what());
  }
}

// Reads the first column of the first row; it is only used with count(*) queries, which always
// give exactly one row.
std::int64_t count(db::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  statement.step();
  return statement.int64(0);
}

// The table name is pasted into the SQL text, so callers pass only entries of kKnownTables.
std::string count_rows_sql(std::string_view table) {
  return "SELECT count(*) FROM " + std::string(table);
}

// The tables of the file (SQLite's own left out), after refusing any table,
// view or trigger the schema does not make. The underscore is escaped: as a
// LIKE wildcard it would let a table such as "sqliteX" pass unseen.
std::set<std::string> checked_tables(db::Connection& connection) {
  std::set<std::string> tables;
  // A single unknown entry marks the whole file as foreign. The refusal comes after the scan.
  bool foreign = false;
  step("无法检查账号空间结构", [&] {
    auto statement = connection.prepare(
        "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view', 'trigger') "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (statement.step()) {
      std::string type = statement.text(0);
      std::string name = statement.text(1);
      if (type == "table") {
        foreign = foreign || !admitted_table(name);
        tables.insert(name);
      } else if (type == "view") {
        foreign = foreign || !listed(kKnownViews, name);
      } else {
        foreign = foreign || !listed(kKnownTriggers, name);
      }
    }
  });
  if (foreign) throw CommandError(kUnknownTable);
  return tables;
}

bool matches(db::Statement& identity, std::string_view server, std::string_view account) {
  return identity.text(0) == server && identity.text(1) == account;
}

// Steps before migrating: who the file is bound to, and whether an unbound
// file is empty.
void check_before_migrating(db::Connection& connection, std::string_view server,
                            std::string_view account) {
  // Foreign objects are refused first, before any identity or content is read.
  std::set<std::string> tables = checked_tables(connection);
  // A new or not yet migrated file may lack sync_identity, so its presence is checked before
  // reading from it.
  std::int64_t has_identity = step("无法检查账号空间", [&] {
    return count(connection,
                 "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='sync_identity'");
  });
  if (has_identity != 0) {
    int rows = 0;
    bool matching = false;
    step("无法读取账号空间身份", [&] {
      auto identity = connection.prepare("SELECT server_url, account_id FROM sync_identity");
      while (identity.step()) {
        ++rows;
        matching = matches(identity, server, account);
      }
    });
    // Two identity rows, or one row naming another server or account, are refused. Exactly one
    // matching row means the file is already ours, so its content is not checked.
    if (rows > 1 || (rows == 1 && !matching)) throw CommandError(kIdentityMismatch);
    if (rows == 1) return;
  }
  // For an unbound file, any row in a known table is refused. Tables the file does not have yet
  // are skipped, because counting them would fail.
  for (std::string_view table : kKnownTables) {
    if (!tables.contains(std::string(table))) continue;
    if (step("无法检查账号空间内容", [&] { return count(connection, count_rows_sql(table)); })) {
      throw CommandError(kUnboundWithData);
    }
  }
}

void bind_in_transaction(db::Connection& connection, std::string_view server,
                         std::string_view account) {
  // The transaction is held in an optional so that starting it can run inside step. If any later
  // step throws, the transaction goes out of scope without a commit.
  std::optional<db::Transaction> transaction;
  step("无法准备账号空间", [&] { transaction.emplace(connection); });

  // Empty means there is no identity row, false means the row names someone else, and true means
  // it is ours.
  std::optional<bool> matching;
  step("无法读取账号空间身份", [&] {
    auto identity =
        connection.prepare("SELECT server_url, account_id FROM sync_identity WHERE singleton=1");
    if (identity.step()) matching = matches(identity, server, account);
  });
  if (matching && !*matching) throw CommandError(kIdentityMismatch);
  if (!matching) {
    // After migrating, every known table exists, so each one is counted before the file is bound.
    for (std::string_view table : kKnownTables) {
      if (step("无法检查账号空间内容", [&] { return count(connection, count_rows_sql(table)); })) {
        throw CommandError(kUnboundWithData);
      }
    }
    step("无法绑定账号空间", [&] {
      connection
          .prepare("INSERT INTO sync_identity(singleton, server_url, account_id) VALUES(1, ?, ?)")
          .bind(1, server)
          .bind(2, account)
          .run();
    });
  }
  // OR IGNORE keeps the cursor of a file that is already bound; on the first binding the cursor
  // starts at 0.
  step("无法初始化同步游标", [&] {
    connection.prepare("INSERT OR IGNORE INTO sync_state(singleton, change_cursor) VALUES(1, 0)")
        .run();
  });
  bool has_device = step("无法读取设备来源标识", [&] {
    auto device = connection.prepare("SELECT device_id FROM sync_state WHERE singleton=1");
    return device.step() && !device.is_null(0);
  });
  // A device id is generated only when none is stored, so an existing id survives every later
  // preparation.
  if (!has_device) {
    step("无法保存设备来源标识", [&] {
      connection.prepare("UPDATE sync_state SET device_id=? WHERE singleton=1")
          .bind(1, random_uuid_v4())
          .run();
    });
  }
  // The commit comes last, so none of the binding is committed unless every step above has passed.
  step("无法保存账号空间身份", [&] { transaction->commit(); });
}

AccountSpaceStatus summarize(const fs::path& path, std::string database_url) {
  std::optional<db::Connection> connection;
  // create_if_missing is false, so a file that is missing at this point is an error rather than a
  // new empty file.
  step("无法读取账号数据摘要", [&] {
    connection.emplace(
        db::Connection::open({.path = path, .create_if_missing = false, .no_follow = true}));
  });
  AccountSpaceStatus status{.database_url = std::move(database_url)};
  auto counted = [&](const char* message, const char* sql) {
    return static_cast<std::uint64_t>(step(message, [&] { return count(*connection, sql); }));
  };
  status.task_count = counted("无法读取账号任务", "SELECT count(*) FROM tasks");
  status.history_count =
      counted("无法读取账号历史",
              "SELECT (SELECT count(*) FROM history_days) + (SELECT count(*) FROM history_tasks) + "
              "(SELECT count(*) FROM history_subtasks) + (SELECT count(*) FROM task_events)");
  // True as soon as account_imports holds any row.
  status.imported = counted("无法读取导入状态", "SELECT count(*) FROM account_imports") != 0;
  status.outbox_count = counted("无法检查账号待同步修改", "SELECT count(*) FROM sync_outbox");
  return status;
}

}  // namespace

Json to_json(const AccountSpaceStatus& status) {
  Json json = Json::object();
  json["databaseUrl"] = status.database_url;
  json["taskCount"] = status.task_count;
  json["historyCount"] = status.history_count;
  json["imported"] = status.imported;
  json["canImport"] = true;
  json["outboxCount"] = status.outbox_count;
  return json;
}

AccountSpaceStatus prepare_account_space(const fs::path& data_dir, std::string_view server,
                                         std::string_view account_id) {
  // The id is checked before any path is formed, so a malformed id never reaches the file system.
  std::string name = account_database_name(account_id);
  std::error_code error = create_private_folder(data_dir);
  if (error) fail("无法打开账号数据目录", os_error_text(error));

  fs::path path = data_dir / name;
  // Only a plain file with no other name is opened: SQLite would follow a
  // link, would write through a hard link into a file outside this folder,
  // and a FIFO or a device in its place would hold the worker forever.
  db::FileKind kind;
  try {
    kind = db::file_kind(path);
  } catch (const std::system_error& cause) {
    fail("无法检查账号数据文件", os_error_text(cause.code()));
  }
  // Only FileKind::other is refused here.
  if (kind == db::FileKind::other) throw CommandError("账号数据文件无效");

  {
    std::optional<db::Connection> connection;
    step("无法打开账号数据", [&] {
      connection.emplace(
          db::Connection::open({.path = path, .create_if_missing = true, .no_follow = true}));
    });
    // The order matters. Migrations never run on a foreign or already taken file, and binding runs
    // after them so the tables it writes exist.
    check_before_migrating(*connection, server, account_id);
    step("账号数据库升级失败",
         [&] { db::run_migrations(*connection, local_space::build_account_migrations()); });
    bind_in_transaction(*connection, server, account_id);
  }
  // The URL has the same form that account_database_url builds.
  return summarize(path, "sqlite:" + name);
}

}  // namespace norvel
