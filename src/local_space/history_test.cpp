// The day history: observations open, close and capture days; commands
// record events and capture the edited task.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "local_space/store_fixture.h"

namespace norvel::local_space {
namespace {

using testing::Command;
using testing::dump;
using testing::Json;
using testing::Store;
using testing::subtask;
using testing::task;

// The UTC timestamp of a local date and time of day in UTC+8, the zone the
// tests pin; `local` is HH:MM:SS.mmm, and may be given as milliseconds past
// local midnight.
std::string at(const std::string& date, std::int64_t local_ms) {
  using namespace std::chrono;
  int y = 0;
  unsigned m = 0, d = 0;
  // The date is read as year, month and day; `local_ms` is added as a plain duration, so values
  // past 24 hours roll into later days.
  std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d);
  // The local instant minus the fixed eight hours gives UTC. For example, 2024-03-01 with 20000 ms
  // becomes 2024-02-29 16:00:20 UTC, because the subtraction crosses midnight backwards into the
  // leap day.
  auto utc = sys_days(year(y) / month(m) / day(d)) + milliseconds(local_ms) - hours(8);
  // Flooring to whole days gives the UTC date. The remainder `utc - days` is then a time of day in
  // [0, 24h) for hh_mm_ss to split.
  auto days = floor<std::chrono::days>(utc);
  year_month_day ymd(days);
  hh_mm_ss<milliseconds> time(utc - days);
  char out[64];
  // Produces the same shape as the literal timestamps in the tests below, e.g.
  // 2024-02-29T16:00:20.000Z, so both can be compared as strings.
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()),
                long(time.subseconds().count()));
  return out;
}

std::string at(const std::string& date, const std::string& local) {
  int h = 0, m = 0, s = 0, ms = 0;
  std::sscanf(local.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms);
  // Milliseconds past local midnight. For example, "00:01:30.999" gives ((0*60+1)*60+30)*1000+999
  // = 90999.
  return at(date, ((h * 60 + m) * 60 + s) * 1000LL + ms);
}

// One call to `observe`: the local date, the local time passed through at(), and whether the call
// is marked as a start-up.
struct Observation {
  std::string date;
  std::string local;
  bool startup = false;
};

class HistoryTest : public ::testing::Test {
 protected:
  // Runs before each test so that the store's local dates agree with the fixed offset at()
  // assumes.
  void SetUp() override { testing::pin_time_zone(); }

  // One line per day, "date|status|last_observed_at|finalized_at", with NULL for empty columns, as
  // the expected strings show.
  std::string days() {
    return dump(store_,
                "SELECT local_date, status, last_observed_at, finalized_at"
                " FROM history_days ORDER BY local_date");
  }

  // Shared by the single-scenario tests; the table-driven tests build a fresh Store per case
  // instead.
  Store store_;
};

TEST_F(HistoryTest, ObservationsOpenAndCloseDays) {
  // The cases fix these rules. A day first seen at most 90 whole seconds past local midnight
  // starts open, and a later first sighting starts incomplete. A gap over 90 s, a backwards clock
  // step or a start-up makes an open day incomplete. Observing a later day sets finalized_at on
  // the earlier ones just once and inserts skipped dates as missing.
  const struct {
    const char* name;
    std::vector<Observation> observations;
    std::string expected;
  } cases[] = {
      {"the first observation at start-up",
       {{"2024-03-01", "09:00:00.000", true}},
       "2024-03-01|incomplete|" + at("2024-03-01", "09:00:00.000") + "|NULL\n"},
      {"a day watched through midnight every 30 seconds",
       {{"2024-02-29", "23:59:20.000"},
        {"2024-02-29", "23:59:50.000"},
        {"2024-03-01", "00:00:20.000"},
        {"2024-03-01", "00:00:50.000"}},
       "2024-02-29|incomplete|" + at("2024-02-29", "23:59:50.000") + "|" +
           at("2024-03-01", "00:00:20.000") + "\n" + "2024-03-01|open|" +
           at("2024-03-01", "00:00:50.000") + "|NULL\n"},
      {"the first minute and a half counts in whole seconds",
       {{"2024-03-01", "00:01:30.999"}},
       "2024-03-01|open|" + at("2024-03-01", "00:01:30.999") + "|NULL\n"},
      {"a day first seen after its first minute and a half",
       {{"2024-03-01", "00:01:31.000"}},
       "2024-03-01|incomplete|" + at("2024-03-01", "00:01:31.000") + "|NULL\n"},
      {"a new day more than 90 seconds after the last observation",
       {{"2024-02-29", "23:59:59.000"}, {"2024-03-01", "00:01:29.001"}},
       "2024-02-29|incomplete|" + at("2024-02-29", "23:59:59.000") + "|" +
           at("2024-03-01", "00:01:29.001") + "\n" + "2024-03-01|incomplete|" +
           at("2024-03-01", "00:01:29.001") + "|NULL\n"},
      {"gaps of 60 and exactly 90 seconds keep a day open",
       {{"2024-03-01", "00:00:10.500"},
        {"2024-03-01", "00:01:10.500"},
        {"2024-03-01", "00:02:40.500"}},
       "2024-03-01|open|" + at("2024-03-01", "00:02:40.500") + "|NULL\n"},
      {"a gap of 90.001 seconds does not",
       {{"2024-03-01", "00:00:10.500"}, {"2024-03-01", "00:01:40.501"}},
       "2024-03-01|incomplete|" + at("2024-03-01", "00:01:40.501") + "|NULL\n"},
      {"the clock stepping backwards",
       {{"2024-03-01", "00:00:30.000"}, {"2024-03-01", "00:00:10.000"}},
       "2024-03-01|incomplete|" + at("2024-03-01", "00:00:10.000") + "|NULL\n"},
      {"a start-up on an open day",
       {{"2024-03-01", "00:00:30.000"}, {"2024-03-01", "00:00:40.000", true}},
       "2024-03-01|incomplete|" + at("2024-03-01", "00:00:40.000") + "|NULL\n"},
      {"days without any observation between two observed days",
       {{"2024-02-28", "10:00:00.000"}, {"2024-03-02", "10:00:00.000"}},
       "2024-02-28|incomplete|" + at("2024-02-28", "10:00:00.000") + "|" +
           at("2024-03-02", "10:00:00.000") + "\n" +
           "2024-02-29|missing|NULL|NULL\n"
           "2024-03-01|missing|NULL|NULL\n" +
           "2024-03-02|incomplete|" + at("2024-03-02", "10:00:00.000") + "|NULL\n"},
      {"a missing day observed after all, and days finalised only once",
       {{"2024-02-28", "10:00:00.000"},
        {"2024-03-01", "10:00:00.000"},
        {"2024-02-29", "10:00:00.000"},
        {"2024-03-02", "10:00:00.000"}},
       "2024-02-28|incomplete|" + at("2024-02-28", "10:00:00.000") + "|" +
           at("2024-03-01", "10:00:00.000") + "\n" + "2024-02-29|incomplete|" +
           at("2024-02-29", "10:00:00.000") + "|" + at("2024-03-02", "10:00:00.000") + "\n" +
           "2024-03-01|incomplete|" + at("2024-03-01", "10:00:00.000") + "|" +
           at("2024-03-02", "10:00:00.000") + "\n" + "2024-03-02|incomplete|" +
           at("2024-03-02", "10:00:00.000") + "|NULL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Store per case, so days written by one case cannot change another's rows.
    Store store;
    for (const Observation& o : c.observations)
      store.observe(o.date, at(o.date, o.local), o.startup);
    EXPECT_EQ(dump(store,
                   "SELECT local_date, status, last_observed_at, finalized_at"
                   " FROM history_days ORDER BY local_date"),
              c.expected);
    // Every case also checks that history_observations is empty after its observations.
    EXPECT_EQ(store.count("history_observations"), 0);
  }
}

// Differences of julianday() values are not exact; a gap of exactly 90
// seconds must never count as more, whatever the times.
TEST_F(HistoryTest, ExactNinetySecondGapsNeverCloseADay) {
  // Starting 7 ms past midnight lies inside the first 90 s, so the day starts open. Any later
  // incomplete status could then only come from a gap judged too long.
  std::int64_t t = 7;  // milliseconds past local midnight
  for (int i = 0; i < 900; ++i) {
    store_.observe("2024-03-01", at("2024-03-01", t));
    // Gaps alternate 90000 and 89999 ms. The 899 gaps add up to about 80.9 million ms, which keeps
    // every observation on 2024-03-01, below the day's 86.4 million.
    t += 90000 + (i % 2 == 0 ? 0 : -1);
  }
  // A single gap read as over 90 s would have turned the day incomplete for good.
  EXPECT_EQ(store_.text("SELECT status FROM history_days"), "open");
}

TEST_F(HistoryTest, ObservationsCaptureTheTasksOfTheirDay) {
  // Only t1 is dated on the observed day; t2 is dated the next day and t3 has no date. The
  // expected rows capture t1 and its subtask alone.
  Json today = task("t1", "today", "2024-03-01");
  today["subtasks"] = Json::array({subtask("s1", "t1")});
  store_.run({.kind = "create_task", .task_id = "t1", .payload = today});
  store_.run(
      {.kind = "create_task", .task_id = "t2", .payload = task("t2", "tomorrow", "2024-03-02")});
  store_.run({.kind = "create_task", .task_id = "t3", .payload = task("t3", "pool")});
  // Edited behind the commands' back (as sync does): the next observation
  // captures the new state.
  store_.db().execute_script(
      "UPDATE tasks SET title = 'today, renamed' WHERE id = 't1';"
      "UPDATE subtasks SET title = 'ticked', completed = 1 WHERE id = 's1';");
  std::string t = at("2024-03-01", "12:00:00.000");
  // The capture reads the tasks as they stand now, including the direct edits, and stamps
  // captured_at with the observation's own time.
  store_.observe("2024-03-01", t);
  EXPECT_EQ(dump(store_,
                 "SELECT local_date, task_id, title, completed, captured_at"
                 " FROM history_tasks"),
            "2024-03-01|t1|today, renamed|1|" + t + "\n");
  EXPECT_EQ(dump(store_, "SELECT * FROM history_subtasks"), "2024-03-01|t1|s1|ticked|1\n");

  // Captured rows outlive the task.
  store_.db().execute_script("DELETE FROM tasks");
  // A second observation after the rows are gone still counts one capture each; a capture is not
  // removed with its task.
  store_.observe("2024-03-01", at("2024-03-01", "12:00:30.000"));
  EXPECT_EQ(store_.count("history_tasks"), 1);
  EXPECT_EQ(store_.count("history_subtasks"), 1);
}

TEST_F(HistoryTest, CommandsRecordEventsOnTheirDay) {
  const std::string today = "2024-03-01";
  const std::string tomorrow = "2024-03-02";
  auto scheduled = [](const std::string& date) {
    Json t = task("t1", "Plan", date);
    return t;
  };
  auto completed = [&](const std::string& date) {
    Json t = scheduled(date);
    t["completed"] = 1;
    return t;
  };
  // `events` lists today's task_events as "subtask_id|event_type|before_value|after_value",
  // ordered by id, with NULL when the row has no subtask.
  const struct {
    const char* name;
    std::optional<std::string> planned;  // the task's date before the command
    bool with_subtasks;                  // s1 (completed) and s2 (open)
    Command command;
    std::string events;
    std::int64_t captured;  // history_tasks rows for today
  } cases[] = {
      {"moving a task from today to tomorrow",
       today,
       false,
       {.kind = "update_task", .task_id = "t1", .payload = scheduled(tomorrow)},
       "NULL|rescheduled|2024-03-01|2024-03-02\n",
       1},
      {"moving a task from the pool onto today",
       std::nullopt,
       true,
       {.kind = "update_details", .task_id = "t1", .payload = scheduled(today)},
       "NULL|rescheduled|NULL|2024-03-01\n",
       1},
      {"moving a task between two other days",
       tomorrow,
       false,
       {.kind = "update_task", .task_id = "t1", .payload = scheduled("2024-03-05")},
       "",
       0},
      {"completing today's task",
       today,
       false,
       {.kind = "update_task", .task_id = "t1", .payload = completed(today)},
       "NULL|completion|0|1\n",
       1},
      {"completing tomorrow's task today",
       tomorrow,
       false,
       {.kind = "update_task", .task_id = "t1", .payload = completed(tomorrow)},
       "",
       0},
      {"ticking the last open subtask of today's task",
       today,
       true,
       {.kind = "update_subtask",
        .task_id = "t1",
        .subtask_id = "s2",
        .payload = subtask("s2", "t1", 1)},
       "NULL|completion|0|1\ns2|completion|0|1\n",
       1},
      {"deleting a subtask of today's task",
       today,
       true,
       {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s1"},
       "s1|deleted|{\"id\":\"s1\",\"title\":\"sub s1\",\"completed\":1}|NULL\n",
       1},
      {"deleting the only open subtask completes the task",
       today,
       true,
       {.kind = "delete_subtask", .task_id = "t1", .subtask_id = "s2"},
       "NULL|completion|0|1\n"
       "s2|deleted|{\"id\":\"s2\",\"title\":\"sub s2\",\"completed\":0}|NULL\n",
       1},
      {"deleting today's task",
       today,
       true,
       {.kind = "delete_task", .task_id = "t1"},
       "NULL|deleted|{\"scheduled_date\":\"2024-03-01\",\"completed\":0,\"title\":\"Plan\"}|NULL\n",
       1},
      {"deleting tomorrow's task today",
       tomorrow,
       true,
       {.kind = "delete_task", .task_id = "t1"},
       "",
       0},
      {"adding a subtask gives no completion event for it",
       today,
       true,
       {.kind = "create_subtask", .task_id = "t1", .payload = subtask("s3", "t1", 1)},
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    // Created the day before, so that only the command itself touches today.
    Json created = c.planned ? task("t1", "Plan", *c.planned) : task("t1", "Plan");
    if (c.with_subtasks) {
      created["subtasks"] = Json::array({subtask("s1", "t1", 1, 0), subtask("s2", "t1", 0, 1)});
    }
    // Creation is dated 2024-02-29, so its own events fall outside the 2024-03-01 queries below.
    store.run({.kind = "create_task",
               .task_id = "t1",
               .payload = created,
               .local_date = "2024-02-29",
               .occurred_at = "2024-02-29T02:00:00.000Z"});
    // The command sets neither local_date nor occurred_at, yet the checks below expect its events
    // on 2024-03-01 at 2024-03-01T02:00:00.000Z.
    store.run(c.command);
    EXPECT_EQ(dump(store,
                   "SELECT subtask_id, event_type, before_value, after_value"
                   " FROM task_events WHERE local_date = '2024-03-01' ORDER BY id"),
              c.events);
    // The row-value IS NOT is true for any event whose time or task differs, so this count must be
    // 0. Only the command under test may write events on 2024-03-01.
    EXPECT_EQ(store.int64("SELECT count(*) FROM task_events WHERE local_date = '2024-03-01'"
                          " AND (occurred_at, task_id) IS NOT ('2024-03-01T02:00:00.000Z', 't1')"),
              0);
    // A task moved onto or away from today, edited today, or deleted today is captured for today.
    // Changes between other days capture nothing.
    EXPECT_EQ(store.int64("SELECT count(*) FROM history_tasks WHERE local_date = '2024-03-01'"),
              c.captured);
  }
}

TEST_F(HistoryTest, ATaskMovedAwayKeepsItsCaptureFrozen) {
  store_.run({.kind = "create_task",
              .task_id = "t1",
              .payload = task("t1", "Plan", "2024-03-01"),
              .occurred_at = "2024-03-01T01:00:00.000Z"});
  // The move to 2024-03-02 happens on 2024-03-01. The 2024-03-01 capture takes the moved task's
  // title and the move's time, and only the 2024-03-02 date leaves it.
  Json moved = task("t1", "Plan, moved", "2024-03-02");
  store_.run({.kind = "update_task",
              .task_id = "t1",
              .payload = moved,
              .occurred_at = "2024-03-01T02:00:00.000Z"});
  const std::string frozen = "2024-03-01|t1|Plan, moved|2024-03-01T02:00:00.000Z\n";
  const std::string query =
      "SELECT local_date, task_id, title, captured_at FROM history_tasks"
      " WHERE local_date = '2024-03-01'";
  EXPECT_EQ(dump(store_, query), frozen);

  Json renamed = task("t1", "Plan, renamed", "2024-03-02");
  store_.run({.kind = "update_task",
              .task_id = "t1",
              .payload = renamed,
              .occurred_at = "2024-03-01T03:00:00.000Z"});
  // Neither a later rename nor an observation of 2024-03-01 rewrites that capture, since the task
  // no longer belongs to the day.
  store_.observe("2024-03-01", "2024-03-01T03:00:30.000Z");
  EXPECT_EQ(dump(store_, query), frozen);
}

TEST_F(HistoryTest, ARetriedCommandOfAFinalisedDayTouchesOnlyItsTimeAndCaptures) {
  store_.run({.kind = "create_task",
              .task_id = "t1",
              .payload = task("t1", "Plan", "2024-02-29"),
              .local_date = "2024-02-29",
              .occurred_at = "2024-02-29T03:00:00.000Z"});
  // Observing the next day finalises 2024-02-29 with finalized_at 2024-03-01T03:00:00.000Z.
  store_.observe("2024-03-01", "2024-03-01T03:00:00.000Z");
  const std::string before_days = days();

  Json done = task("t1", "Plan", "2024-02-29");
  done["completed"] = 1;
  store_.run({.kind = "update_task",
              .task_id = "t1",
              .payload = done,
              .local_date = "2024-02-29",
              .occurred_at = "2024-02-29T03:05:00.000Z"});
  // The late command moves last_observed_at of 2024-02-29 to its own time. The status stays
  // incomplete and finalized_at keeps the first finalisation.
  EXPECT_EQ(days(),
            "2024-02-29|incomplete|2024-02-29T03:05:00.000Z|2024-03-01T03:00:00.000Z\n"
            "2024-03-01|incomplete|2024-03-01T03:00:00.000Z|NULL\n");
  // Confirms the command changed the day row rather than being dropped for a finalised day.
  EXPECT_NE(days(), before_days);
  EXPECT_EQ(dump(store_, "SELECT completed, captured_at FROM history_tasks"),
            "1|2024-02-29T03:05:00.000Z\n");
}

// Files that stopped at version 4 ran the first form of the observation
// trigger; version 5 finalises what it left open.
TEST_F(HistoryTest, FirstFormOfTheObservationTriggerAndItsRepair) {
  // Store(4) stops the schema at version 4, so observations run through its trigger.
  Store store(4);
  store.observe("2024-03-01", at("2024-03-01", "10:00:00.000"), true);
  // This trigger leaves a start-up observation at 10:00 open, where the current rules give
  // incomplete.
  EXPECT_EQ(store.text("SELECT status FROM history_days"), "open");
  store.observe("2024-03-01", at("2024-03-01", "10:00:30.000"), true);
  // Observing 2024-03-02 leaves 2024-03-01 without finalized_at under this trigger, and the
  // backwards step after it leaves 2024-03-02 open.
  store.observe("2024-03-02", at("2024-03-02", "10:00:00.000"));
  store.observe("2024-03-02", at("2024-03-02", "09:00:00.000"));  // backwards: unknown to it
  EXPECT_EQ(dump(store, "SELECT local_date, status, finalized_at FROM history_days"),
            "2024-03-01|incomplete|NULL\n2024-03-02|open|NULL\n");

  // Running the remaining migrations brings the file to the current schema, whose repair the next
  // observation shows.
  db::run_migrations(store.db(), build_account_migrations());
  std::string t = at("2024-03-03", "10:00:00.000");
  // After the migrations, observing 2024-03-03 sets finalized_at t on both earlier days and turns
  // 2024-03-02 incomplete.
  store.observe("2024-03-03", t);
  EXPECT_EQ(dump(store, "SELECT local_date, status, finalized_at FROM history_days"),
            "2024-03-01|incomplete|" + t + "\n2024-03-02|incomplete|" + t +
                "\n2024-03-03|incomplete|NULL\n");
}

}  // namespace
}  // namespace norvel::local_space
