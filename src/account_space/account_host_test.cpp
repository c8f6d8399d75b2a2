// The account commands as the front end reaches them: through the test host's
// command table, with their exact reply shapes.
#include <gtest/gtest.h>

#include "account_space/account_test_files.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using namespace norvel::testing;

TEST(AccountCommandsInTheHost, PrepareImportAndPreviewAnswerInTheirShapes) {
  TempDir dir;
  fs::path data = dir / "local.tavlo.prototype";
  HostProcess host(NORVEL_TEST_HOST, dir.path());
  const Json account = {{"accountId", kAccount}};

  EXPECT_EQ(host.call("prepare_account_space", {{"accountId", 7}}).at("error"),
            "invalid args `accountId` for command `prepare_account_space`: invalid type: "
            "integer `7`, expected a string");
  EXPECT_EQ(host.call("preview_local_import", account).at("error"), "本地或账号数据库不存在");
  EXPECT_FALSE(fs::exists(data / "notes.db"));

  EXPECT_EQ(host.call("prepare_account_space", account).at("value").dump(),
            std::string(R"({"databaseUrl":"sqlite:account-)") + kAccount +
                R"(.db","taskCount":0,"historyCount":0,"imported":false,"canImport":true,)"
                R"("outboxCount":0})");
  // The page holds notes.db open through the SQL bridge meanwhile, as it does
  // while the local space is current.
  const Json notes = {{"db", "sqlite:notes.db"}};
  EXPECT_EQ(host.call("plugin:sql|load", notes).at("value"), "sqlite:notes.db");
  Json insert = notes;
  insert["query"] =
      "INSERT INTO tasks (id, title, created_at, updated_at) VALUES "
      "('t1', 'x', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')";
  EXPECT_TRUE(host.call("plugin:sql|execute", insert).at("ok"));
  EXPECT_EQ(host.call("preview_local_import", account).at("value").dump(),
            R"({"newTasks":1,"changedTasks":0,"unchangedTasks":0})");
  EXPECT_EQ(host.call("import_local_space", account).at("value").dump(),
            R"({"imported":1,"skipped":0})");
  Json status = host.call("prepare_account_space", account).at("value");
  EXPECT_EQ(status.at("taskCount"), 1);
  EXPECT_EQ(status.at("outboxCount"), 1);
  EXPECT_EQ(status.at("imported"), true);
  EXPECT_EQ(host.call("import_local_space", {{"accountId", kOtherAccount}}).at("error"),
            "本地或账号数据库不存在");
  EXPECT_EQ(host.finish(), 0);
}

TEST(AccountCommandsInTheHost, WithoutADataFolderEachNamesTheFolderItCouldNotFind) {
  // A relative XDG_DATA_HOME counts as unset, and there is no HOME.
  HostProcess host(NORVEL_TEST_HOST, "relative/data", {"HOME"});
  for (const char* command :
       {"prepare_account_space", "preview_local_import", "import_local_space"}) {
    EXPECT_EQ(host.call(command, {{"accountId", kAccount}}).at("error"),
              "无法定位数据目录：unable to resolve the application data folder: neither "
              "XDG_DATA_HOME nor HOME names an absolute folder")
        << command;
  }
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace norvel
