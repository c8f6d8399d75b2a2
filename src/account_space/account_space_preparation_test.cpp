/*
 * Tests prepare_account_space against a data folder inside a temporary directory. A new account
 * file is migrated to version 15, bound to the server and account, and given a device id. A file
 * already bound to the same identity is counted and keeps its sync state. Files of another
 * identity, with foreign schema objects or changed migration records, and paths that are not
 * regular files are refused and left exactly as they were. Empty older files are migrated and
 * bound. Files are built with the helpers of account_test_files.h, and results are read back
 * through a second connection.
 */
#include "account_space/account_space_preparation.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "account_space/account_file.h"
#include "account_space/account_test_files.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using namespace norvel::testing;

// Returns the what() text of a std::exception thrown by `call`, or "(no error)" when it returns
// normally, so a test can compare the exact message; exceptions of other types pass through.
std::string error_of(auto&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(AccountDatabaseName, AcceptsOnlyLowerCaseHyphenatedIds) {
  EXPECT_EQ(account_database_name(kAccount), std::string("account-") + kAccount + ".db");
  EXPECT_EQ(account_database_url(kAccount), std::string("sqlite:account-") + kAccount + ".db");
  // Each id is refused with the same message: upper case, one hex digit short or long, braces, a
  // misplaced hyphen, a non-hex letter, a path with parent steps, and the empty string.
  const std::string refused[] = {
      "0F8FAD5B-D9CB-469F-A165-70867728950E",  "0f8fad5b-d9cb-469f-a165-70867728950",
      "0f8fad5b-d9cb-469f-a165-70867728950e0", "{0f8fad5b-d9cb-469f-a165-7086772895}",
      "0f8fad5bd-9cb-469f-a165-70867728950e",  "0f8fad5g-d9cb-469f-a165-70867728950e",
      "../../../../etc/passwd-aaaa-bbbb-cccc", "",
  };
  for (const std::string& id : refused) {
    EXPECT_EQ(error_of([&] { account_database_name(id); }), "账号标识无效") << id;
  }
}

// The helpers give the paths prepare_account_space works on for kAccount. open makes a separate
// connection to read back what prepare wrote.
class Preparation : public ::testing::Test {
 protected:
  fs::path data_dir() const { return dir_.path() / "data"; }
  fs::path file() const { return data_dir() / account_file_name(); }
  AccountSpaceStatus prepare(const std::string& account = kAccount) {
    return prepare_account_space(data_dir(), kServer, account);
  }
  db::Connection open() { return db::Connection::open({.path = file()}); }

  TempDir dir_;
};

TEST_F(Preparation, NewAccountFileIsMigratedBoundAndCounted) {
  AccountSpaceStatus status = prepare();
  // The status is serialized with its keys in this order. A new file has nothing to count, is not
  // imported and can still import.
  EXPECT_EQ(to_json(status).dump(),
            std::string(R"({"databaseUrl":"sqlite:account-)") + kAccount +
                R"(.db","taskCount":0,"historyCount":0,"imported":false,"canImport":true,)"
                R"("outboxCount":0})");
  auto db = open();
  // Fifteen migrations are recorded as successful with an execution time other than -1, and no
  // version above 15 is recorded.
  EXPECT_EQ(count_of(db,
                     "SELECT count(*) FROM _vela_migrations WHERE success AND "
                     "execution_time <> -1"),
            15);
  EXPECT_EQ(count_of(db, "SELECT max(version) FROM _vela_migrations"), 15);
  EXPECT_EQ(text_of(db, "SELECT server_url || ' ' || account_id FROM sync_identity"),
            std::string(kServer) + " " + kAccount);
  EXPECT_EQ(count_of(db, "SELECT change_cursor FROM sync_state"), 0);
  std::string device = text_of(db, "SELECT device_id FROM sync_state");
  // The device id must be a lower-case UUID of version 4 with the 10xx variant bits.
  EXPECT_TRUE(std::regex_match(
      device, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << device;

  // A second prepare on a bound file must leave sync state alone: the cursor of 7 and the device
  // id survive, and the identity stays a single row. The first connection stays open meanwhile.
  db.execute_script("UPDATE sync_state SET change_cursor = 7");
  prepare();
  EXPECT_EQ(text_of(db, "SELECT device_id FROM sync_state"), device);
  EXPECT_EQ(count_of(db, "SELECT change_cursor FROM sync_state"), 7);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM sync_identity"), 1);
}

TEST_F(Preparation, CountsWhatABoundFileHolds) {
  prepare();
  auto db = open();
  // History_count comes out as 2 here, with one row in history_days and one in history_tasks. The
  // single account_imports row is what turns imported to true.
  db.execute_script(R"sql(
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('t1', 'a', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
      ('t2', 'b', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO sync_outbox (operation_id, task_id, created_at) VALUES
      ('o1', 't1', 'x'), ('o2', 't1', 'x'), ('o3', 't2', 'x');
    INSERT INTO history_days (local_date, status) VALUES ('2024-01-01', 'open');
    INSERT INTO history_tasks (local_date, task_id, title, body, important, urgent, completed,
      captured_at) VALUES ('2024-01-01', 't1', 'a', '', 0, 0, 0, 'x');
    INSERT INTO account_imports VALUES (1, 'notes.db', '2024-01-01T00:00:00.000Z');
  )sql");
  AccountSpaceStatus status = prepare();
  EXPECT_EQ(status.task_count, 2u);
  EXPECT_EQ(status.history_count, 2u);
  EXPECT_EQ(status.outbox_count, 3u);
  EXPECT_TRUE(status.imported);
}

// One file that prepare must refuse. `make` builds it at the given path. `error` is the expected
// message, and a prefix match leaves room for the text of the underlying failure that follows it.
struct Refusal {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string error;  // a text ending in "：" is a prefix
};

// Uses lstat, so a link is described as a link and not followed: missing, a regular file with its
// full contents, or another kind by its S_IFMT bits. Comparing the result before and after prepare
// shows that nothing at the path changed.
std::string file_state(const fs::path& path) {
  struct stat attributes;
  if (::lstat(path.c_str(), &attributes) != 0) return "missing";
  if (S_ISREG(attributes.st_mode)) return "file:" + read_file(path);
  return "kind:" + std::to_string(attributes.st_mode & S_IFMT);
}

// Builds a file at the newest schema and inserts identity row 1 with the given server and account.
void bound(const fs::path& path, const std::string& server, const std::string& account) {
  auto db = migrated_file(path);
  db.prepare("INSERT INTO sync_identity VALUES (1, ?, ?)").bind(1, server).bind(2, account).run();
}

TEST_F(Preparation, RefusesFilesItDoesNotRecogniseAndLeavesThemAlone) {
  const Refusal refusals[] = {
      {"another account", [](auto& p) { bound(p, kServer, kOtherAccount); },
       "账号空间身份不匹配，已停止打开"},
      {"another server", [](auto& p) { bound(p, "http://127.0.0.1:10", kAccount); },
       "账号空间身份不匹配，已停止打开"},
      {"extra table", [](auto& p) { migrated_file(p).execute_script("CREATE TABLE scratch (x)"); },
       "账号数据文件包含未知数据表，已停止打开"},
      {"table hidden by the LIKE wildcard",
       [](auto& p) { migrated_file(p, 3).execute_script("CREATE TABLE sqliteX (x)"); },
       "账号数据文件包含未知数据表，已停止打开"},
      {"foreign trigger",
       [](auto& p) {
         // A version 7 file with a trigger on tasks. Triggers and views get the same message as
         // unknown tables.
         migrated_file(p, 7).execute_script(
             "CREATE TRIGGER spy AFTER INSERT ON tasks BEGIN DELETE FROM subtasks; END");
       },
       "账号数据文件包含未知数据表，已停止打开"},
      {"foreign view",
       [](auto& p) { migrated_file(p, 7).execute_script("CREATE VIEW v AS SELECT 1"); },
       "账号数据文件包含未知数据表，已停止打开"},
      {"unbound old file with a day row",
       [](auto& p) {
         // A version 9 file with no identity row but with a day row. It holds data, so prepare
         // will not bind it to the account.
         migrated_file(p, 9).execute_script(
             "INSERT INTO history_days (local_date, status) VALUES ('2024-01-01', 'open')");
       },
       "未绑定的数据库已有数据，不能自动绑定账号"},
      {"changed migration text",
       [](auto& p) {
         // A version 8 file whose stored checksum for migration 7 no longer matches, so upgrading
         // it fails.
         migrated_file(p, 8).execute_script(
             "UPDATE _vela_migrations SET checksum = zeroblob(48) WHERE version = 7");
       },
       "账号数据库升级失败："},
      {"not a database", [](auto& p) { std::ofstream(p) << std::string(4096, 'x'); },
       "无法检查账号空间结构："},
      {"folder", [](auto& p) { fs::create_directory(p); }, "账号数据文件无效"},
      {"link to a good file",
       [](auto& p) {
         // The link target is a good migrated file, yet the link itself is refused.
         migrated_file(p.parent_path() / "elsewhere.db");
         fs::create_symlink("elsewhere.db", p);
       },
       "账号数据文件无效"},
      {"FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "账号数据文件无效"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    // Each case starts from an empty data folder, so the previous case's file is gone.
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    r.make(file());
    // The state is taken after make and before prepare, and must be the same afterwards whatever
    // the refusal.
    std::string before = file_state(file());
    std::string error = error_of([&] { prepare(); });
    if (r.error.ends_with("：")) {
      EXPECT_TRUE(error.starts_with(r.error)) << error;
    } else {
      EXPECT_EQ(error, r.error);
    }
    EXPECT_EQ(file_state(file()), before);
  }
}

TEST_F(Preparation, BindsEmptyOlderFilesAndFillsAMissingDeviceId) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Files prepare must accept. Empty version 9 and version 7 files are migrated and bound. Bound
  // files with no sync_state row, or with a row lacking a device id, get one filled in.
  const Case cases[] = {
      {"unbound version 9 with empty tables", [](auto& p) { migrated_file(p, 9); }},
      {"empty identity table only", [](auto& p) { migrated_file(p, 7); }},
      {"bound, no sync state row", [](auto& p) { bound(p, kServer, kAccount); }},
      {"bound, device id NULL",
       [](auto& p) {
         bound(p, kServer, kAccount);
         // The sync_state row is inserted without device_id, so it is NULL while the cursor is 5.
         db::Connection::open({.path = p})
             .execute_script("INSERT INTO sync_state (singleton, change_cursor) VALUES (1, 5)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    c.make(file());
    EXPECT_NO_THROW(prepare());
    auto db = open();
    EXPECT_EQ(count_of(db, "SELECT max(version) FROM _vela_migrations"), 15);
    EXPECT_EQ(text_of(db, "SELECT account_id FROM sync_identity"), kAccount);
    // Exactly one sync_state row with a device id must exist, whether the row was missing before
    // or had NULL.
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM sync_state WHERE device_id IS NOT NULL"), 1);
  }
}

}  // namespace
}  // namespace norvel
