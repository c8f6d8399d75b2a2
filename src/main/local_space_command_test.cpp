// The local space commands as the page calls them, through the table.
#include <gtest/gtest.h>

#include "local_space/test_schema.h"
#include "main/test_support.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::TempDir;
using testing::TestApp;

TEST(LocalSpaceCommands, AnswerThroughTheTable) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path());
  // Fills the sample local space that the counts below come from.
  testing::create_local_space(dir.path() / "notes.db").execute_script(testing::kSampleLocalSpace);

  // A key the command does not take is ignored rather than refused.
  Outcome counts = call_command(app, "inspect_local_space", {{"app", "ignored"}});
  ASSERT_TRUE(counts.ok()) << counts.error();
  // The counts come back as a record with its members in declared order: 2 tasks, 3 subtasks, 8
  // history entries.
  EXPECT_EQ(to_json_text(counts.value()), R"({"taskCount":2,"subtaskCount":3,"historyCount":8})");

  Outcome backup = call_command(app, "backup_local_space");
  ASSERT_TRUE(backup.ok()) << backup.error();
  // A backup answers with the path of the copy it made, and the test checks that the copy is a
  // regular file.
  EXPECT_TRUE(fs::is_regular_file(backup.value().get<std::string>()));

  // expected must match the current counts; here it is given as a three-element array in member
  // order, and clearing answers null.
  Outcome cleared = call_command(app, "clear_local_space", {{"expected", {2, 3, 8}}});
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  EXPECT_TRUE(cleared.value().is_null());
  // After the clear, all three counts read zero.
  EXPECT_EQ(to_json_text(call_command(app, "inspect_local_space").value()),
            R"({"taskCount":0,"subtaskCount":0,"historyCount":0})");
}

TEST(LocalSpaceCommands, BadExpectedFailsBeforeTheFileIsLookedAt) {
  TempDir dir;  // no notes.db: a command that got as far as the file would say so
  auto app = std::make_shared<TestApp>(dir.path());
  struct Case {
    Json payload;
    const char* reason;
  };
  // Each malformed expected fails in argument reading: missing, null, an array of two, and an
  // object lacking historyCount.
  const Case cases[] = {
      {Json::object(), "command clear_local_space missing required key expected"},
      {{{"expected", nullptr}}, "invalid type: null, expected struct LocalSpaceSummary"},
      {{{"expected", {1, 2}}},
       "invalid length 2, expected struct LocalSpaceSummary with 3 elements"},
      {{{"expected", {{"taskCount", 1}, {"subtaskCount", 2}}}}, "missing field `historyCount`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_command(app, "clear_local_space", c.payload).error(),
              std::string("invalid args `expected` for command `clear_local_space`: ") + c.reason);
  }
  // A well-formed expected gets past argument reading to the file, whose absence comes back with
  // the system's error text.
  EXPECT_EQ(call_command(app, "clear_local_space", {{"expected", {0, 0, 0}}}).error(),
            "无法读取本机数据文件：No such file or directory (os error 2)");
  // No call, not even the one that reached the file, created anything in the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LocalSpaceCommands, UnresolvableDataFolderGivesTheShellsTextAlone) {
  // The empty path stands for a data folder that cannot be resolved.
  auto app = std::make_shared<TestApp>("");
  for (const char* command : {"inspect_local_space", "backup_local_space"}) {
    EXPECT_EQ(call_command(app, command).error(), "no data folder in this test");
  }
  // clear_local_space needs a valid expected to get as far as looking up the folder.
  EXPECT_EQ(call_command(app, "clear_local_space", {{"expected", {0, 0, 0}}}).error(),
            "no data folder in this test");
}

}  // namespace
}  // namespace norvel
