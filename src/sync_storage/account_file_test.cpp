/*
 * Checks the account file name rule and open_account_space_for_sync against files prepared by
 * BoundSpace, which makes a fresh bound account file for each case. failure_of returns the error
 * text a call throws, or an empty string when it succeeds. A case that must change an identity row
 * first drops the trigger guarding it.
 */
#include "sync_storage/account_file.h"

#include <gtest/gtest.h>

#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;
using testing::failure_of;
using testing::kAccountId;

TEST(AccountFile, NameRuleTakesOnlyLowerCaseHyphenatedIds) {
  EXPECT_EQ(account_database_name(kAccountId), std::string("account-") + kAccountId + ".db");
  // Each id breaks one part of the rule: an upper-case letter, 35 characters, braces, a moved
  // hyphen, path characters, or no hyphens at all.
  for (std::string id :
       {"0D4f6a52-9d6b-4a47-9a36-3c0fb0a3c0de", "0d4f6a52-9d6b-4a47-9a36-3c0fb0a3c0d",
        "{0d4f6a52-9d6b-4a47-9a36-3c0fb0a3c0de}", "0d4f6a529-d6b-4a47-9a36-3c0fb0a3c0de",
        "../../../../etc/passwd-0000000000000", "0dc5fad21ff2dcb25727b02d72df73db"}) {
    EXPECT_EQ(failure_of([&] { account_database_name(id); }), "账号标识无效") << id;
  }
}

TEST(AccountFile, OpensOnlyAFileBoundToThisServerAndAccount) {
  const std::string other_account = "11111111-2222-4333-8444-555555555555";
  struct Case {
    const char* name;
    std::string setup;  // SQL run on the file first
    std::string account;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"bound", "", kAccountId, ""},
      {"never bound", "DROP TRIGGER sync_identity_no_delete; DELETE FROM sync_identity;",
       kAccountId, "账号数据空间身份不匹配"},
      {"other account", "", other_account, "无法打开账号数据："},  // its file does not exist
      {"other url",
       "DROP TRIGGER sync_identity_no_update; UPDATE sync_identity SET server_url=server_url||'/';",
       kAccountId, "账号数据空间身份不匹配"},
      {"other account in the file",
       "DROP TRIGGER sync_identity_no_update; UPDATE sync_identity SET account_id='" +
           other_account + "';",
       kAccountId, "账号数据空间身份不匹配"},
      {"old schema", "DROP TABLE sync_identity;", kAccountId,
       "无法验证账号数据空间：no such table: sync_identity"},
      {"upper-case id", "", "0D4F6A52-9D6B-4A47-9A36-3C0FB0A3C0DE", "账号标识无效"},
  };
  for (const Case& c : cases) {
    // A new space for each case, so the edits of one case never reach the next.
    BoundSpace space;
    space.db().execute_script(c.setup);
    std::string error =
        failure_of([&] { open_account_space_for_sync(space.data_dir(), c.account); });
    if (c.expected_prefix.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      // Errors that carry a cause are matched by their prefix, because the cause is SQLite's own
      // text.
      EXPECT_TRUE(error.starts_with(c.expected_prefix)) << c.name << ": " << error;
    }
    // Nothing is ever created beside the account file.
    std::size_t files = 0;
    // This holds for the other account too: opening its missing file creates nothing.
    for (auto& entry : std::filesystem::directory_iterator(space.folder())) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u) << c.name;
  }
}

TEST(AccountFile, AnUnnamedDataFolderIsReportedWithTheShellsText) {
  DataDirResolver no_folder = []() -> std::filesystem::path {
    throw std::runtime_error("no home");
  };
  EXPECT_EQ(failure_of([&] { open_account_space_for_sync(no_folder, kAccountId); }),
            "无法定位账号数据目录：no home");
}

TEST(AccountFile, AFailedCommandLeavesTheFileAsItWas) {
  // The last statement of a pulled "apply" fails on the category; the guard
  // row, the task row and the subtasks written before it all roll back.
  BoundSpace space;
  space.agree(testing::cloud_task("t1"), 1);
  std::string before = space.snapshot();
  Json bad = testing::cloud_task("t1", "new");
  bad["subtasks"].push_back(bad["subtasks"][0]);  // a duplicate id fails the last insert
  PulledChange change{.account_id = kAccountId,
                      .sequence = 1,
                      .task_id = "t1",
                      .revision = 2,
                      .remote_payload = bad,
                      .decision = "apply"};
  // The error names the subtask stage and carries SQLite's unique-constraint text. The snapshot
  // below shows that the task row written earlier was undone as well.
  EXPECT_TRUE(failure_of([&] {
                apply_pulled_change(space.data_dir(), change);
              }).starts_with("应用云端子任务失败：UNIQUE constraint failed"));
  EXPECT_EQ(space.snapshot(), before);
}

}  // namespace
}  // namespace norvel::sync_storage
