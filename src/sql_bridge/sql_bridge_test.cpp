/*
 * Tests drive SqlBridge only through handle(), passing an operation name, JSON arguments and a
 * Reply, and the call helper turns each reply into a blocking result. The fixture gives each test
 * a fresh temporary folder whose "data" subfolder the bridge resolves on demand, so tests can
 * check what the bridge created on disk. Migrations must be bound with bind_migrations before the
 * load that should run them. Execute, select and close then work only on a URL that a load has
 * opened. Files are also opened directly through db::Connection to prepare or inspect state behind
 * the bridge's back.
 */
#include "sql_bridge/sql_bridge.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/test_util.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Calls one bridge operation and waits for its answer.
Outcome call(SqlBridge& bridge, std::string_view operation, Json args) {
  // The reply callback sets the promise and may run on another thread, so the future is the only
  // handoff between the bridge and the test.
  std::promise<Outcome> answer;
  auto answered = answer.get_future();
  Reply reply([&answer](Outcome o) { answer.set_value(std::move(o)); });
  // handle returns true when it takes the operation; the reply is answered separately and may come
  // after handle has returned.
  EXPECT_TRUE(bridge.handle(operation, std::move(args), reply));
  // The limit only ends a wait that would never end, even on a busy machine.
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("no answer");
  }
  return answered.get();
}

Json value_of(const Outcome& outcome) {
  // Throwing instead of asserting stops the test at the first unexpected failure and carries the
  // bridge's error text into the test log.
  if (!outcome.ok()) throw std::runtime_error("failed: " + outcome.error());
  return outcome.value();
}

std::string error_of(const Outcome& outcome) {
  // The mirror of value_of: a success where a failure was expected fails with the value it
  // returned, dumped as JSON.
  if (outcome.ok()) throw std::runtime_error("succeeded: " + outcome.value().dump());
  return outcome.error();
}

constexpr const char* kNotes = "sqlite:notes.db";

// Version 1 makes the items table used by the data tests. Version 2 adds a trigger that aborts any
// insert whose name is 'forbidden' with a fixed text, which TriggerAbortTextReachesTheCaller
// expects to arrive unchanged.
std::vector<db::Migration> small_schema() {
  return {
      db::Migration::make(1, "create_items",
                          "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, size REAL, "
                          "data BLOB);"),
      db::Migration::make(
          2, "guard_items",
          "CREATE TRIGGER items_guard BEFORE INSERT ON items "
          "WHEN NEW.name = 'forbidden' BEGIN SELECT RAISE(ABORT, '任务不存在，修改未保存'); END;"),
  };
}

class SqlBridgeTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "data"; }
  SqlBridge& bridge() { return bridge_; }

  Json load(const std::string& url = kNotes) {
    return value_of(call(bridge_, "plugin:sql|load", {{"db", url}}));
  }
  Json execute(const std::string& query, Json values = Json::array()) {
    return value_of(call(bridge_, "plugin:sql|execute",
                         {{"db", kNotes}, {"query", query}, {"values", std::move(values)}}));
  }
  Json select(const std::string& query, Json values = Json::array()) {
    return value_of(call(bridge_, "plugin:sql|select",
                         {{"db", kNotes}, {"query", query}, {"values", std::move(values)}}));
  }
  // Opens its own connection to the file, apart from the bridge, and counts the recorded migration
  // rows; it only works after a load has created the file and the table.
  std::int64_t applied_migrations() {
    auto c = db::Connection::open({.path = folder() / "notes.db"});
    auto s = c.prepare("SELECT count(*) FROM _vela_migrations");
    s.step();
    return s.int64(0);
  }

  // dir_ is declared before bridge_, so it is built first and destroyed last: the bridge's
  // resolver reads folder(), and the bridge is gone before the temporary folder is removed.
  TempDir dir_;
  // The bridge calls the resolver itself, so the data folder exists only once the bridge creates
  // it; several tests rely on it being absent after refused calls.
  SqlBridge bridge_{[this] { return folder(); }};
};

TEST_F(SqlBridgeTest, FirstLoadCreatesTheFileAndMigratesOncePerProcess) {
  bridge().bind_migrations(kNotes, small_schema());
  EXPECT_EQ(load(), kNotes);
  EXPECT_TRUE(fs::is_regular_file(folder() / "notes.db"));
  // The first load records both versions of small_schema.
  EXPECT_EQ(applied_migrations(), 2);

  // Loading an open URL keeps it; closing and loading again opens it without
  // running the list, which is gone: a recorded row removed by hand stays
  // removed.
  EXPECT_EQ(load(), kNotes);
  execute("DELETE FROM _vela_migrations WHERE version = 2");
  EXPECT_EQ(value_of(call(bridge(), "plugin:sql|close", {{"db", kNotes}})), true);
  EXPECT_EQ(load(), kNotes);
  EXPECT_EQ(applied_migrations(), 1);
}

TEST_F(SqlBridgeTest, FailedMigrationsFailTheLoadAndRunAgainOnTheNextLoad) {
  fs::create_directories(folder());
  {
    // A table in the way makes version 1 fail.
    auto c = db::Connection::open({.path = folder() / "notes.db", .create_if_missing = true});
    // This plain open with create_if_missing runs before any load; the table it leaves clashes
    // with the CREATE TABLE of version 1, and that clash fails the migration.
    c.execute_script("CREATE TABLE items (x)");
  }
  bridge().bind_migrations(kNotes, small_schema());
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|load", {{"db", kNotes}})),
            "table items already exists");
  // A failed load leaves the URL unloaded, so later operations on it are refused rather than run
  // against a half-migrated file.
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|select", {{"db", kNotes}, {"query", "SELECT 1"}})),
            "database sqlite:notes.db is not loaded");
  {
    auto c = db::Connection::open({.path = folder() / "notes.db"});
    c.execute_script("DROP TABLE items");
  }
  // The binding survives the failed load: once the obstacle is gone, the same list runs in full
  // and records both versions.
  EXPECT_EQ(load(), kNotes);
  EXPECT_EQ(applied_migrations(), 2);
}

TEST_F(SqlBridgeTest, AutoCreateFalseNeedsAnExistingFile) {
  Json args = {{"db", kNotes}, {"options", {{"autoCreate", false}}}};
  // The error is SQLite's own open-failure text, and the data folder is not created either.
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|load", args)), "unable to open database file");
  EXPECT_FALSE(fs::exists(folder()));
  load();
  EXPECT_EQ(value_of(call(bridge(), "plugin:sql|close", {{"db", kNotes}})), true);
  // Once the file exists, a load with autoCreate false opens it.
  EXPECT_EQ(value_of(call(bridge(), "plugin:sql|load", args)), kNotes);
}

TEST_F(SqlBridgeTest, RefusesUrlsOutsideTheTwoFileNamesAndCreatesNothing) {
  // Each URL misses the allowed shapes: a parent, absolute or nested path, another file name, a
  // trailing space, a missing scheme, or an account id with upper-case letters, the wrong length
  // or path characters.
  const std::string refused[] = {
      "sqlite:../notes.db",
      "sqlite:/tmp/notes.db",
      "sqlite:sub/notes.db",
      "sqlite:other.db",
      "sqlite:notes.db ",
      "notes.db",
      "sqlite:account-0123456789ABCDEF0123456789abcdef0123.db",   // upper case
      "sqlite:account-0123456789abcdef0123456789abcdef012.db",    // 35 characters
      "sqlite:account-0123456789abcdef0123456789abcdef01234.db",  // 37 characters
      "sqlite:account-../../../../../../../../../../etc/pwd.db",
      // 36 characters, so only the characters refuse it.
      "sqlite:account-../../../../../../../../../../../../.db",
      "sqlite:account-/0123456789abcdef0123456789abcdef012.db",
  };
  for (const std::string& url : refused) {
    EXPECT_EQ(error_of(call(bridge(), "plugin:sql|load", {{"db", url}})),
              "invalid database URL " + url +
                  ": only sqlite:notes.db and sqlite:account-<account id>.db are allowed");
  }
  // Refusal comes before the folder is resolved or created, and nothing is written into the
  // temporary folder itself either.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(fs::exists(dir_.path() / "notes.db"));

  // A 36-character lower-case hyphenated id is accepted and becomes part of the file name
  // verbatim.
  std::string account = "sqlite:account-0123e567-e89b-42d3-a456-426614174000.db";
  EXPECT_EQ(load(account), account);
  EXPECT_TRUE(fs::exists(folder() / "account-0123e567-e89b-42d3-a456-426614174000.db"));
}

TEST_F(SqlBridgeTest, PlaceholdersBindDollarNumbersByNumberAndQuestionMarksByPosition) {
  bridge().bind_migrations(kNotes, small_schema());
  load();
  // SQLite numbers $2 first here: binding by position would swap the values.
  execute("INSERT INTO items (name, size) VALUES ($2, $1)", {1.5, "two"});
  // With question marks the values bind by position: "three" goes to name and 3 to size. The
  // insert above read $1 as 1.5 and $2 as "two", giving name two and size 1.5.
  execute("INSERT INTO items (name, size) VALUES (?, ?)", {"three", 3});
  // $2 appears twice but is one parameter, so two values suffice; both uses get "three", and that
  // row's size becomes 4.
  execute("UPDATE items SET size = $1 WHERE name = $2 OR name = $2 || '!'", {4, "three"});
  // The integer 4 comes back as 4.0 because the size column is REAL.
  EXPECT_EQ(select("SELECT name, size FROM items ORDER BY id").dump(),
            R"([{"name":"two","size":1.5},{"name":"three","size":4.0}])");
  // The number of values follows the highest number used, so $3 needs three values even though $1
  // and $2 are unused.
  EXPECT_EQ(select("SELECT $3 AS c", {0, 0, "third"}).dump(), R"([{"c":"third"}])");

  struct Bad {
    const char* query;
    Json values;
    const char* error;
  };
  const Bad bad[] = {
      {"SELECT ?, ?", {1}, "the statement takes 2 values but 1 were given"},
      {"SELECT $1", {1, 2}, "the statement takes 1 values but 2 were given"},
      {"SELECT :name", {1}, "unsupported placeholder :name: use $1, $2, … or ?"},
      {"SELECT $name", {1}, "unsupported placeholder $name: use $1, $2, … or ?"},
      {"SELECT 1; SELECT 2", Json::array(), nullptr},
  };
  for (const Bad& b : bad) {
    std::string error = error_of(call(bridge(), "plugin:sql|select",
                                      {{"db", kNotes}, {"query", b.query}, {"values", b.values}}));
    // A null error only requires that the call fails, as the two-statement query must; its text is
    // not compared.
    if (b.error) {
      EXPECT_EQ(error, b.error) << b.query;
    }
  }
}

TEST_F(SqlBridgeTest, ExecuteRepliesRowsAffectedAndLastInsertId) {
  bridge().bind_migrations(kNotes, small_schema());
  load();
  // Replies are [rows affected, last insert id]: two rows inserted with ids 1 and 2 give [2, 2].
  EXPECT_EQ(execute("INSERT INTO items (name) VALUES ('a'), ('b')"), Json::array({2, 2}));
  // The update touches both rows, and the last insert id is still 2 from the insert.
  EXPECT_EQ(execute("UPDATE items SET size = 1"), Json::array({2, 2}));
  // A statement that changes no row says so, whatever ran before it.
  EXPECT_EQ(execute("CREATE TABLE other (x)"), Json::array({0, 2}));
  EXPECT_EQ(execute("UPDATE items SET size = 2 WHERE id = 99"), Json::array({0, 2}));
  // "values" may be missing or null.
  EXPECT_EQ(value_of(call(bridge(), "plugin:sql|execute",
                          {{"db", kNotes}, {"query", "DELETE FROM items"}, {"values", nullptr}})),
            Json::array({2, 2}));
}

TEST_F(SqlBridgeTest, SelectWritesEachValueByItsStorageTypeInColumnOrder) {
  bridge().bind_migrations(kNotes, small_schema());
  load();
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the round trip shows
  // integers stay 64-bit. The JSON object is stored as its text and null as NULL.
  execute("INSERT INTO items VALUES (?, ?, ?, x'00ff')",
          {9007199254740993LL, Json::parse(R"({"k":[1,true]})"), nullptr});
  // true binds as the integer 1, even into the BLOB column.
  execute("INSERT INTO items (id, name, size, data) VALUES (?, ?, ?, ?)", {2, "x", 2.5, true});
  // Keys follow the SELECT's column order, not the table's, and the row with id 2 sorts first. The
  // blob x'00ff' comes back as the byte array [0,255].
  EXPECT_EQ(select("SELECT data, size, name, id FROM items ORDER BY id").dump(),
            R"([{"data":1,"size":2.5,"name":"x","id":2},)"
            R"({"data":[0,255],"size":null,"name":"{\"k\":[1,true]}","id":9007199254740993}])");
  // A query with no rows gives an empty array.
  EXPECT_EQ(select("SELECT 1 WHERE 0").dump(), "[]");
}

TEST_F(SqlBridgeTest, TriggerAbortTextReachesTheCaller) {
  bridge().bind_migrations(kNotes, small_schema());
  load();
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|execute",
                          {{"db", kNotes},
                           {"query", "INSERT INTO items (name) VALUES (?)"},
                           {"values", {"forbidden"}}})),
            "任务不存在，修改未保存");
  // The multi-row insert fails as a whole: the second id 1 breaks uniqueness, and the count below
  // shows the first row was not kept.
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|execute",
                          {{"db", kNotes}, {"query", "INSERT INTO items (id) VALUES (1), (1)"}})),
            "UNIQUE constraint failed: items.id");
  // Neither failed statement left a row behind.
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(), R"([{"n":0}])");
}

TEST_F(SqlBridgeTest, CloseWaitsForStatementsThatArrivedBeforeIt) {
  bridge().bind_migrations(kNotes, small_schema());
  load();
  // Queue many writes without waiting, then close: every write lands, and
  // each is answered before the close is.
  std::mutex m;
  std::vector<std::string> order;
  std::vector<Reply> replies;
  constexpr int kWrites = 200;
  // Each write is handed over without waiting for its answer, so all 200 are queued before the
  // close arrives.
  for (int i = 0; i < kWrites; ++i) {
    Reply reply([&, i](Outcome o) {
      std::lock_guard lock(m);
      order.push_back(o.ok() ? "write" : o.error());
    });
    bridge().handle("plugin:sql|execute",
                    {{"db", kNotes},
                     {"query", "INSERT INTO items (name) VALUES (?)"},
                     {"values", {std::to_string(i)}}},
                    reply);
  }
  // call blocks until the close is answered; the checks under the lock then show that every
  // earlier write had already replied.
  Outcome closed = call(bridge(), "plugin:sql|close", {{"db", kNotes}});
  EXPECT_TRUE(value_of(closed));
  {
    std::lock_guard lock(m);
    // Exactly one answer per write, each a success; an error would have been recorded by its text
    // instead of "write".
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kWrites));
    for (const auto& entry : order) EXPECT_EQ(entry, "write");
  }
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|execute", {{"db", kNotes}, {"query", "SELECT 1"}})),
            "database sqlite:notes.db is not loaded");
  // A second close is refused like any other operation on an unloaded URL.
  EXPECT_EQ(error_of(call(bridge(), "plugin:sql|close", {{"db", kNotes}})),
            "database sqlite:notes.db is not loaded");
  load();
  // All 200 inserts reached the file before it closed.
  EXPECT_EQ(select("SELECT count(*) AS n FROM items").dump(), R"([{"n":200}])");
}

TEST_F(SqlBridgeTest, BadArgumentsAreRefusedWithTheShellsTexts) {
  struct Case {
    const char* operation;
    Json args;
    const char* error;
  };
  // Each text names the failing key, the command and the cause, in the shell's wording.
  const Case cases[] = {
      {"plugin:sql|load", Json::object(),
       "invalid args `db` for command `plugin:sql|load`: command plugin:sql|load missing required "
       "key db"},
      {"plugin:sql|load",
       {{"db", kNotes}, {"options", {{"autoCreate", "no"}}}},
       "invalid args `options` for command `plugin:sql|load`: invalid type: string \"no\", "
       "expected a boolean"},
      {"plugin:sql|execute",
       {{"db", kNotes}},
       "invalid args `query` for command `plugin:sql|execute`: command plugin:sql|execute missing "
       "required key query"},
      {"plugin:sql|select",
       {{"db", kNotes}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args `values` for command `plugin:sql|select`: invalid type: string \"x\", "
       "expected a sequence"},
      {"plugin:sql|close",
       {{"db", 1}},
       "invalid args `db` for command `plugin:sql|close`: invalid type: integer `1`, expected a "
       "string"},
      {"plugin:sql|vacuum", Json::object(), "unknown SQL operation plugin:sql|vacuum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(call(bridge(), c.operation, c.args)), c.error) << c.operation;
  }
  // None of the refused calls created the data folder.
  EXPECT_FALSE(fs::exists(folder()));

  Reply untouched([](Outcome) {});
  // An operation outside the SQL plugin is not taken: handle returns false and never answers,
  // leaving the reply for another handler.
  EXPECT_FALSE(bridge().handle("plugin:window|close", Json::object(), untouched));
  EXPECT_FALSE(untouched.answered());
}

}  // namespace
}  // namespace norvel
