// The SQL bridge as the page reaches it through the test host: its
// statements stay inside the one file, within bounds of time and size, and
// requests are read with a nesting bound and without dropping repeated keys.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/test_util.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::TempDir;

// The bridge's name for notes.db in the host's data folder.
constexpr const char* kNotes = "sqlite:notes.db";

// Filled positionally from the three values built by create_task_values.
constexpr const char* kInsertCommand =
    "INSERT INTO local_task_commands (operation_id, kind, task_id, subtask_id, payload, "
    "local_date, occurred_at) VALUES ($1, 'create_task', $2, NULL, $3, '2024-03-01', "
    "'2024-03-01T01:00:00.000Z')";

Json create_task_values(const std::string& id) {
  Json task = {{"id", id},
               {"title", "task " + id},
               {"body", ""},
               {"category", nullptr},
               {"due_date", nullptr},
               {"scheduled_date", nullptr},
               {"important", 0},
               {"urgent", 0},
               {"completed", 0},
               {"sort_order", 0},
               {"created_at", "2024-03-01T01:00:00.000Z"},
               {"updated_at", "2024-03-01T01:00:00.000Z"},
               {"subtasks", Json::array()}};
  // Fills $1 to $3: for "t1", the values are "op-t1", "t1" and the task's JSON text with an empty
  // subtask list.
  return {"op-" + id, id, task.dump()};
}

// Compared before and after, the raw bytes show whether anything wrote to a file.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Used to catch any new file, journals included, that a statement might leave behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Each test gets a fresh temporary home and its own host process, so no state carries over between
// tests.
class ConfinedBridgeTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return dir_.path() / "local.tavlo.prototype"; }

  // One raw request line and its reply.
  Json raw(const std::string& line) {
    // Sent as-is, so malformed or duplicate-key requests reach the host unchanged.
    host_.send_line(line);
    return host_.read_reply();
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = host_.call(cmd, args);
    // Throws with the whole reply, so a failing setup step stops the test and shows why.
    if (!reply["ok"].get<bool>()) throw std::runtime_error(cmd + ": " + reply.dump());
    return reply["value"];
  }
  std::string error(const std::string& cmd, const Json& args = Json::object()) {
    Json reply = host_.call(cmd, args);
    if (reply["ok"].get<bool>()) throw std::runtime_error(cmd + " succeeded: " + reply.dump());
    return reply["error"].get<std::string>();
  }
  Json select(const std::string& query) {
    return value("plugin:sql|select", {{"db", kNotes}, {"query", query}});
  }
  // Creates and migrates notes.db, then inserts one create_task command; tasks then holds one row,
  // as the checks below confirm.
  void load_with_one_task() {
    value("plugin:sql|load", {{"db", kNotes}});
    value("plugin:sql|execute",
          {{"db", kNotes}, {"query", kInsertCommand}, {"values", create_task_values("t1")}});
  }

  TempDir dir_;
  HostProcess host_{NORVEL_TEST_HOST, dir_.path()};
};

TEST_F(ConfinedBridgeTest, RefusesStatementsThatReachBeyondTheFileOrLoosenItsSafety) {
  load_with_one_task();
  fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  {
    // Opened directly, not through the host, so the file and its row exist before the refused
    // statements run.
    auto other = db::Connection::open({.path = outside / "existing.db", .create_if_missing = true});
    other.execute_script("CREATE TABLE kept (x); INSERT INTO kept VALUES (1)");
  }
  const std::string existing = contents(outside / "existing.db");
  const std::string out = outside.string();

  const std::string kFiles =
      "not allowed through the SQL bridge: ATTACH, DETACH and VACUUM would reach files other "
      "than the database's own";
  auto pragma = [](const char* name) {
    return std::string("not allowed through the SQL bridge: PRAGMA ") + name +
           " can be read but not set";
  };
  const std::string kTokenizer = "not allowed through the SQL bridge: the function fts3_tokenizer";
  struct Case {
    std::string query;
    std::string error;
  };
  const Case cases[] = {
      {"ATTACH DATABASE '" + out + "/new.db' AS x", kFiles},
      {"ATTACH '" + out + "/existing.db' AS x", kFiles},
      {"ATTACH 'file:" + out + "/uri.db?mode=rwc' AS x", kFiles},
      {"VACUUM INTO '" + out + "/copy.db'", kFiles},
      {"VACUUM", kFiles},
      {"DETACH DATABASE temp", kFiles},
      {"PRAGMA writable_schema = ON", pragma("writable_schema")},
      {"PRAGMA journal_mode = OFF", pragma("journal_mode")},
      {"PRAGMA main.JOURNAL_MODE = WAL", pragma("journal_mode")},
      {"PRAGMA synchronous = OFF", pragma("synchronous")},
      {"PRAGMA foreign_keys = OFF", pragma("foreign_keys")},
      {"PRAGMA trusted_schema = ON", pragma("trusted_schema")},
      {"PRAGMA ignore_check_constraints = ON", pragma("ignore_check_constraints")},
      {"PRAGMA recursive_triggers = ON", pragma("recursive_triggers")},
      {"PRAGMA locking_mode = EXCLUSIVE", pragma("locking_mode")},
      {"PRAGMA temp_store_directory = '" + out + "'", pragma("temp_store_directory")},
      {"SELECT fts3_tokenizer('simple')", kTokenizer},
      {"SELECT FTS3_TOKENIZER('mine', x'4141414141414141')", kTokenizer},
      {"SELECT load_extension('" + out + "/x.so')",
       "not allowed through the SQL bridge: the function load_extension"},
      // Defensive mode: the schema is never edited as text.
      {"UPDATE sqlite_schema SET sql = 'CREATE TABLE tasks (broken' WHERE name = 'tasks'",
       "table sqlite_master may not be modified"},
  };
  for (const Case& c : cases) {
    // Every statement must be refused by both entry points, since either one could run it.
    for (const char* op : {"plugin:sql|execute", "plugin:sql|select"}) {
      EXPECT_EQ(error(op, {{"db", kNotes}, {"query", c.query}}), c.error) << op << " " << c.query;
    }
  }

  // Nothing was written outside, and nothing beside notes.db inside.
  EXPECT_EQ(names_in(outside), std::set<std::string>{"existing.db"});
  EXPECT_EQ(contents(outside / "existing.db"), existing);
  // An accepted ATTACH, VACUUM or journal change would have left a file here; only the database
  // itself may remain.
  EXPECT_EQ(names_in(data_dir()), std::set<std::string>{"notes.db"});

  // Reading settings, describing tables and checking the file stay allowed,
  // and the settings are what they were.
  EXPECT_EQ(select("PRAGMA foreign_keys").dump(), R"([{"foreign_keys":1}])");
  // Still "delete", which shows that the refused attempts to set WAL or OFF changed nothing.
  EXPECT_EQ(select("PRAGMA journal_mode").dump(), R"([{"journal_mode":"delete"}])");
  EXPECT_EQ(select("PRAGMA writable_schema").dump(), R"([{"writable_schema":0}])");
  EXPECT_EQ(select("PRAGMA integrity_check").dump(), R"([{"integrity_check":"ok"}])");
  EXPECT_EQ(select("PRAGMA table_info(subtasks)").size(), 6u);
  EXPECT_EQ(select("SELECT name FROM pragma_table_info('tasks') WHERE pk = 1").dump(),
            R"([{"name":"id"}])");
  EXPECT_EQ(select("SELECT count(*) AS n FROM tasks").dump(), R"([{"n":1}])");

  // The file opens again as it did.
  value("plugin:sql|close", {{"db", kNotes}});
  // Reopening with autoCreate off proves the existing file is still a valid database after all the
  // refusals.
  value("plugin:sql|load", {{"db", kNotes}, {"options", {{"autoCreate", false}}}});
  EXPECT_EQ(value("inspect_local_space")["taskCount"], 1);
}

TEST_F(ConfinedBridgeTest, StopsAStatementThatRunsTooLongAndFreesTheFile) {
  load_with_one_task();
  // The endless query and a statement queued behind it, sent together.
  host_.send_line(Json({{"id", "endless"},
                        {"cmd", "plugin:sql|select"},
                        {"args",
                         {{"db", kNotes},
                          {"query",
                           "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                           "SELECT count(*) FROM c"}}}})
                      .dump());
  host_.send_line(
      Json({{"id", "next"},
            {"cmd", "plugin:sql|execute"},
            {"args",
             {{"db", kNotes}, {"query", kInsertCommand}, {"values", create_task_values("t2")}}}})
          .dump());
  auto start = std::chrono::steady_clock::now();
  Json stopped = host_.read_reply();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(
      stopped.dump(),
      R"({"id":"endless","ok":false,"error":"the statement ran longer than 5 s and was stopped"})");
  // At least 4.5 s shows the query was stopped by the time bound and not refused up front.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // The queued insert runs once the stopped statement releases the file, and it succeeds.
  EXPECT_EQ(host_.read_reply().dump(), R"({"id":"next","ok":true,"value":[1,1]})");
  // t1 from setup plus t2 from the queued insert.
  EXPECT_EQ(value("inspect_local_space")["taskCount"], 2);
}

// 50,000,000 bytes is over 16 MiB (16,777,216 bytes). The 40 rows of 1,000,000 characters make
// 40,000,000 bytes, over 32 MiB (33,554,432), while 20 rows make 20,000,000 bytes and fit.
TEST_F(ConfinedBridgeTest, RefusesResultsAndValuesBeyondTheirBounds) {
  load_with_one_task();
  EXPECT_EQ(error("plugin:sql|select", {{"db", kNotes}, {"query", "SELECT zeroblob(50000000)"}}),
            "a value larger than 16 MiB was refused (string or blob too big)");
  // execute builds the same oversized value while evaluating the statement, so it is refused too
  // even though execute returns no rows.
  EXPECT_EQ(
      error("plugin:sql|execute", {{"db", kNotes}, {"query", "SELECT length(zeroblob(50000000))"}}),
      "a value larger than 16 MiB was refused (string or blob too big)");
  // 40 rows of a million characters: about 40 MiB of reply, made in a few
  // milliseconds, so that only the size bound can stop it, however busy the
  // machine (the time bound has a test of its own).
  EXPECT_EQ(error("plugin:sql|select",
                  {{"db", kNotes},
                   {"query",
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 40) "
                    "SELECT x, printf('%.1000000c', 'a') AS filler FROM c"}}),
            "the result is larger than 32 MiB: select fewer rows or columns");
  // Half of that is answered whole.
  EXPECT_EQ(select("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 20) "
                   "SELECT x, printf('%.1000000c', 'a') AS filler FROM c")
                .size(),
            20u);
}

TEST_F(ConfinedBridgeTest, RefusesRequestsNestedTooDeepAndKeepsAnswering) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string kTooDeep =
      R"({"id":null,"ok":false,"error":"invalid request: nested deeper than 128 levels"})";
  // The id itself is too deep, so the reply's id is null.
  EXPECT_EQ(raw(R"({"id": )" + deep + R"(, "cmd": "inspect_local_space"})").dump(), kTooDeep);
  EXPECT_EQ(raw(R"({"id": 1, "cmd": "plugin:sql|select", "args": {"db": "sqlite:notes.db", )"
                R"("query": "SELECT ?", "values": [)" +
                deep + "]}}")
                .dump(),
            kTooDeep);
  // 129 levels is one over the bound. The depth error comes before the not-an-object check, so a
  // bare array gets the same reply.
  EXPECT_EQ(raw(std::string(129, '[') + std::string(129, ']')).dump(), kTooDeep);
  // Within the bound, a nested value is bound as its text.
  value("plugin:sql|load", {{"db", kNotes}});
  // 120 levels is within the bound. The value is bound as its JSON text, 120 opening plus 120
  // closing brackets, so length gives 240.
  std::string nested = std::string(120, '[') + std::string(120, ']');
  EXPECT_EQ(raw(R"({"id": 2, "cmd": "plugin:sql|select", "args": {"db": "sqlite:notes.db", )"
                R"("query": "SELECT length(?) AS n", "values": [)" +
                nested + "]}}")
                .dump(),
            R"({"id":2,"ok":true,"value":[{"n":240}]})");
}

TEST_F(ConfinedBridgeTest, OpensOnlyARegularFileAndNeverFollowsALink) {
  fs::create_directories(data_dir());
  fs::path target = dir_.path() / "target.db";
  const std::string kRefused =
      "database file notes.db is not a regular file: links and special files are not opened";
  // Both loads are tried: the default, which may create the file, and one with autoCreate off.
  const Json loads[] = {{{"db", kNotes}}, {{"db", kNotes}, {"options", {{"autoCreate", false}}}}};

  // A dangling link: the file it names is not created.
  fs::create_symlink(target, data_dir() / "notes.db");
  for (const Json& args : loads) EXPECT_EQ(error("plugin:sql|load", args), kRefused);
  EXPECT_FALSE(fs::exists(target));

  // A link to an existing file: no migration reaches it.
  {
    db::Connection::open({.path = target, .create_if_missing = true})
        .execute_script("CREATE TABLE t (x)");
  }
  const std::string before = contents(target);
  // A refused load opens nothing, so the target's bytes stay the same.
  for (const Json& args : loads) EXPECT_EQ(error("plugin:sql|load", args), kRefused);
  EXPECT_EQ(contents(target), before);
  // The local-space commands refuse the same file.
  EXPECT_EQ(error("inspect_local_space"), "本机数据文件无效。");

  // A folder and a FIFO in its place.
  fs::remove(data_dir() / "notes.db");
  // Each non-regular kind is put in notes.db's place in turn, and each must be refused with the
  // same text.
  fs::create_directory(data_dir() / "notes.db");
  EXPECT_EQ(error("plugin:sql|load", loads[0]), kRefused);
  fs::remove(data_dir() / "notes.db");
  ASSERT_EQ(::mkfifo((data_dir() / "notes.db").c_str(), 0600), 0);
  EXPECT_EQ(error("plugin:sql|load", loads[0]), kRefused);

  // An account file behind a link is refused the same way.
  const std::string account = "account-0123e567-e89b-42d3-a456-426614174000.db";
  // Account file names get the same check as notes.db.
  fs::create_symlink(target, data_dir() / account);
  EXPECT_EQ(error("plugin:sql|load", {{"db", "sqlite:" + account}}),
            "database file " + account +
                " is not a regular file: links and special files are not opened");
  EXPECT_EQ(contents(target), before);
}

TEST_F(ConfinedBridgeTest, RepeatedKeysAreRefusedBeforeAnythingIsTouched) {
  load_with_one_task();
  Json counts = value("inspect_local_space");
  // A summary that matches the current counts, so only the duplicate key can make a request fail.
  const std::string c =
      "\"taskCount\": 1, \"subtaskCount\": 0, \"historyCount\": " + counts["historyCount"].dump();
  auto clear = [](const std::string& args) {
    return R"({"id": 1, "cmd": "clear_local_space", "args": )" + args + "}";
  };
  const std::string kPrefix = "invalid args `expected` for command `clear_local_space`: ";
  struct Case {
    std::string args;
    std::string reason;
  };
  // Each request is refused before clear_local_space touches anything, which the unchanged counts
  // confirm afterwards.
  const Case cases[] = {
      // A repeated field, even with the same value, and a repeated argument.
      {R"({"expected": {)" + c + R"(, "taskCount": 1}})", "duplicate field `taskCount`"},
      {R"({"expected": {"historyCount": 0, )" + c + "}}", "duplicate field `historyCount`"},
      {R"({"expected": {)" + c + R"(}, "expected": {)" + c + "}}", "duplicate field `expected`"},
      // The first fault in the text is the one reported, whatever the
      // declared order of the fields; a missing field only after the rest.
      {R"({"expected": {"historyCount": "x", "taskCount": 1.5}})",
       "invalid type: string \"x\", expected i64"},
      {R"({"expected": {"subtaskCount": 0, "subtaskCount": "x"}})",
       "duplicate field `subtaskCount`"},
      {R"({"expected": {"subtaskCount": "x", "subtaskCount": 0}})",
       "invalid type: string \"x\", expected i64"},
      {R"({"expected": {"historyCount": 1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"expected": {"historyCount": 0, "other": [], "subtaskCount": 0}})",
       "missing field `taskCount`"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(raw(clear(k.args))["error"], kPrefix + k.reason) << k.args;
  }
  EXPECT_EQ(value("inspect_local_space"), counts);

  // The bridge's own arguments, and the request itself.
  EXPECT_EQ(
      raw(R"({"id": 2, "cmd": "plugin:sql|execute", "args": {"db": "sqlite:notes.db", )"
          R"("query": "INSERT INTO history_observations (local_date, observed_at, startup) )"
          R"j(VALUES (?, '2024-03-01T01:00:00.000Z', 0)", "values": [{"a": 1, "a": 2}]}})j")
          .dump(),
      R"({"id":2,"ok":false,"error":"invalid args `values` for command `plugin:sql|execute`: duplicate field `a`"})");
  // The request-level check runs before the id is read, so the reply carries a null id even though
  // an id was sent.
  EXPECT_EQ(raw(R"({"id": 3, "cmd": "plugin:sql|select", "cmd": "clear_local_space"})").dump(),
            R"({"id":null,"ok":false,"error":"invalid request: \"cmd\" stands twice"})");
  // Zero rows: the insert with a repeated key in its values wrote nothing.
  EXPECT_EQ(select("SELECT count(*) AS n FROM history_observations").dump(), R"([{"n":0}])");

  // Written once, the same summary clears.
  EXPECT_TRUE(raw(clear(R"({"expected": {)" + c + "}}"))["value"].is_null());
}

}  // namespace
}  // namespace norvel
