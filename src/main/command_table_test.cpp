/*
 * Checks command_table() from the caller's side: which names it takes, which thread answers, and
 * what each answer says. Each call gets its own Answers recorder, whose channel becomes the
 * invocation's reply, so a test can count answers, see the thread that gave one and wait for a
 * spawned answer. The parameterized suite sends payloads through testing::call_command and
 * compares the whole error text, which pins down the order in which arguments are read. TestApp
 * stands in for the program's handle and counts window requests in shows.
 */
#include "main/command_table.h"

#include <thread>

#include <gtest/gtest.h>

#include "main/test_support.h"

namespace norvel {
namespace {

using testing::Answers;
using testing::TempDir;
using testing::TestApp;

// Together with kSpawned these make up all eighteen table names, so a command added to the table
// but not to one of these arrays goes untested.
constexpr std::array<const char*, 6> kInline{
    "show_ready_window",  "startup_center_requested", "acknowledge_startup_center",
    "save_account_token", "load_account_token",       "delete_account_token"};
constexpr std::array<const char*, 12> kSpawned{
    "inspect_local_space",        "backup_local_space",    "clear_local_space",
    "prepare_account_space",      "preview_local_import",  "import_local_space",
    "apply_pulled_change",        "save_push_conflict",    "rebase_push_conflict",
    "acknowledge_sync_operation", "resolve_sync_conflict", "save_remote_history_snapshot"};

TEST(CommandTable, InlineCommandsAnswerOnTheCallingThreadBeforeReturning) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path());
  for (const char* name : kInline) {
    Answers answers;
    // An empty arguments object is enough; only the number of answers and the answering thread are
    // checked, not whether the answer is a value or an error.
    Invocation invocation{name, Json::object(), app, answers.channel()};
    ASSERT_TRUE(command_table(invocation)) << name;
    ASSERT_EQ(answers.count(), 1u) << name;
    EXPECT_EQ(answers.thread(), std::this_thread::get_id()) << name;
  }
  // Across all six inline calls the handle was asked to show the window once, by show_ready_window
  // alone.
  EXPECT_EQ(app->shows, 1);
}

TEST(CommandTable, SpawnedCommandsAnswerOnceFromAWorker) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path());
  for (const char* name : kSpawned) {
    Answers answers;
    {
      // Even with arguments that will fail, the table only hands the call on.
      Invocation invocation{name, Json::parse(R"({"expected": 1.5, "accountId": 7})"), app,
                            answers.channel()};
      // The invocation is destroyed at the closing brace, before the answer is awaited, so a pass
      // shows the task answers without the caller's Invocation object.
      ASSERT_TRUE(command_table(invocation)) << name;
    }
    answers.wait();
    EXPECT_NE(answers.thread(), std::this_thread::get_id()) << name;
    // The short pause gives a stray second answer time to arrive before the count is checked
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answers.count(), 1u) << name;
  }
}

TEST(CommandTable, NamesOutsideTheTableAreNotHandled) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path());
  // Near misses of real names: changed case, a trailing or leading blank, a dropped last letter,
  // an embedded NUL (17 characters plus the NUL make 18 bytes), the empty name, a plugin name, and
  // a real name with text after it, longer than save_remote_history_snapshot, the longest name at
  // 28 bytes.
  const std::string names[] = {
      "Show_Ready_Window",
      "show_ready_window ",
      " show_ready_window",
      "show_ready_windo",
      std::string("show_ready_window\0", 18),
      "",
      "plugin:sql|load",
      "inspect_local_space_and_more_than_28_bytes",
  };
  for (const std::string& name : names) {
    Answers answers;
    Invocation invocation{name, Json::object(), app, answers.channel()};
    EXPECT_FALSE(command_table(invocation)) << name;
    EXPECT_EQ(answers.count(), 0u) << name;
    // A false return leaves the reply unanswered, so the test answers it as the shell would; the
    // text embeds the name byte for byte.
    EXPECT_FALSE(invocation.reply.answered());
    invocation.reply.reject(command_not_found_text(invocation.command));
    EXPECT_EQ(answers.wait().error(), "command " + name + " not found");
  }
  // None of the near misses of show_ready_window reached the window.
  EXPECT_EQ(app->shows, 0);
}

// Arguments are read in parameter order and the first failure is the answer.
struct ArgumentCase {
  // The expected answer is the whole error text, compared exactly.
  const char* command;
  const char* payload;
  const char* answer;
};

// Lets the test framework name a failing case by its command and its payload, dumped compactly.
void PrintTo(const ArgumentCase& c, std::ostream* out) {
  *out << c.command << " " << Json::parse(c.payload).dump();
}

class CommandArgumentOrder : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(CommandArgumentOrder, AnswersWithTheFirstFailure) {
  const ArgumentCase& c = GetParam();
  // A folder that does not exist: each case must fail in argument reading or in the body's first
  // checks, before any file is opened.
  auto app = std::make_shared<TestApp>("/nonexistent-norvel-test");
  Outcome outcome = testing::call_command(app, c.command, Json::parse(c.payload));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), c.answer);
}

// A full set of apply_pulled_change arguments whose only flaw is the account id "a".
constexpr const char* kPulled =
    R"({"accountId":"a","sequence":1,"taskId":"t","revision":2,"remotePayload":null,
        "decision":"apply","mergedPayload":null,"suggestedPayload":null,"conflictPaths":[]})";
// As kPulled, but with a non-empty conflictPaths and an explicit null operationId.
constexpr const char* kPulledNullOperation =
    R"({"accountId":"a","sequence":1,"taskId":"t","revision":2,"remotePayload":null,
        "decision":"apply","mergedPayload":null,"suggestedPayload":null,"conflictPaths":["title"],
        "operationId":null})";

// Argument errors read "invalid args `key` for command `name`: reason"; errors raised by a command
// body come back as its text alone.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandArgumentOrder,
    ::testing::Values(
        ArgumentCase{"save_account_token", "{}",
                     "invalid args `token` for command `save_account_token`: command "
                     "save_account_token missing required key token"},
        ArgumentCase{"save_account_token", R"({"token": null})",
                     "invalid args `token` for command `save_account_token`: invalid type: null, "
                     "expected a string"},
        ArgumentCase{"save_account_token", R"({"token": 42})",
                     "invalid args `token` for command `save_account_token`: invalid type: "
                     "integer `42`, expected a string"},
        // `sequence` fails before the missing `conflictPaths` is looked at.
        ArgumentCase{"apply_pulled_change",
                     R"({"accountId":"a","sequence":1.5,"taskId":"t","revision":2,"decision":"x"})",
                     "invalid args `sequence` for command `apply_pulled_change`: invalid type: "
                     "floating point `1.5`, expected i64"},
        ArgumentCase{"apply_pulled_change",
                     R"({"accountId":"a","sequence":1,"taskId":"t","revision":2,"decision":"x"})",
                     "invalid args `conflictPaths` for command `apply_pulled_change`: command "
                     "apply_pulled_change missing required key conflictPaths"},
        // Without `operationId`, or with it null, every argument is accepted
        // and the account id is looked at next.
        ArgumentCase{"apply_pulled_change", kPulled, "账号标识无效"},
        ArgumentCase{"apply_pulled_change", kPulledNullOperation, "账号标识无效"},
        ArgumentCase{"acknowledge_sync_operation",
                     R"({"accountId":"a","operationId":"o","taskId":"t","revision":1})",
                     "invalid args `sequence` for command `acknowledge_sync_operation`: command "
                     "acknowledge_sync_operation missing required key sequence"},
        ArgumentCase{
            "acknowledge_sync_operation",
            R"({"accountId":"a","operationId":"o","taskId":"t","revision":1,"sequence":"3"})",
            "invalid args `sequence` for command `acknowledge_sync_operation`: invalid "
            "type: string \"3\", expected i64"},
        ArgumentCase{"save_remote_history_snapshot",
                     R"({"accountId":"a","deviceId":"d","revision":1,"checksum":"c",
                         "snapshotPayload":null,"updatedAt":"u"})",
                     "历史来源设备标识无效"},
        ArgumentCase{"save_remote_history_snapshot",
                     R"({"accountId":"a","deviceId":"d","revision":1,"checksum":"c",
                         "updatedAt":"u"})",
                     "invalid args `snapshotPayload` for command `save_remote_history_snapshot`: "
                     "command save_remote_history_snapshot missing required key snapshotPayload"},
        ArgumentCase{"prepare_account_space", R"({"accountId": ["x"], "app": {}})",
                     "invalid args `accountId` for command `prepare_account_space`: invalid type: "
                     "sequence, expected a string"},
        // Arguments read, the body runs: an upper-case id is refused before any file.
        ArgumentCase{"prepare_account_space",
                     R"({"accountId": "0F8FAD5B-D9CB-469F-A165-70867728950E"})", "账号标识无效"}));

TEST(CommandTable, WindowAndMarkerCommandsUseTheApplicationHandle) {
  // The empty path makes the data folder unresolvable, as in the local space tests.
  auto app = std::make_shared<TestApp>("");
  // show_ready_window answers with the handle's window error unchanged.
  app->window_error = "找不到主窗口";
  EXPECT_EQ(testing::call_command(app, "show_ready_window").error(), "找不到主窗口");
  // The window was asked for once even though the call failed.
  EXPECT_EQ(app->shows, 1);
  // An unresolvable data folder is answered with the shell's text alone.
  EXPECT_EQ(testing::call_command(app, "startup_center_requested").error(),
            "no data folder in this test");
  EXPECT_EQ(testing::call_command(app, "acknowledge_startup_center").error(),
            "no data folder in this test");
}

}  // namespace
}  // namespace norvel
