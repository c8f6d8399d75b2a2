// Measures the import of a large local space into a new account space: 2,000
// tasks with 8,000 subtasks and a year of day history (with --quick, 500
// tasks and 90 days), beside a plain INSERT ... SELECT copy of the same rows
// from the attached file in one transaction, on a file prepared the same
// way. Prints both times and their ratio; the median of the runs counts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "account_space/account_space_preparation.h"
#include "account_space/bulk_local_space.h"
#include "account_space/local_import.h"
#include "db/connection.h"
#include "db/migrate.h"
#include "db/transaction.h"
#include "local_space/migrations.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The server URL and account id that every preparation and import binds the account file to; the
// id must keep the 36-character lowercase form that account_database_name accepts, or preparation
// throws.
constexpr const char* kServer = "http://127.0.0.1:9";
constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Elapsed seconds on the steady clock, so a change of the wall clock cannot skew a run.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Deletes the account file (a no-op when it is absent) and prepares it anew, so each timed step
// starts from a freshly migrated, bound and empty account space.
void fresh_account(const fs::path& data) {
  fs::remove(data / (std::string("account-") + kAccount + ".db"));
  norvel::prepare_account_space(data, kServer, kAccount);
}

// The baseline: the same rows copied straight from notes.db without any of the import's checks or
// bookkeeping. Only the copy is timed; opening and attaching are not.
double plain_copy(const fs::path& data) {
  auto db = norvel::db::Connection::open(
      {.path = data / (std::string("account-") + kAccount + ".db"), .attach_uris = true});
  // The file path is bound as a parameter rather than pasted into the SQL text.
  db.prepare("ATTACH DATABASE ? AS local_source").bind(1, (data / "notes.db").string()).run();
  auto start = Clock::now();
  {
    // All six copies share one transaction, so the figure measures the statements rather than a
    // commit after each one.
    norvel::db::Transaction transaction(db);
    db.execute_script(R"sql(
      INSERT INTO tasks (id, title, body, due_date, scheduled_date, important, urgent, completed,
                         sort_order, created_at, updated_at, category)
        SELECT id, title, body, due_date, scheduled_date, important, urgent, completed,
               sort_order, created_at, updated_at, category FROM local_source.tasks;
      INSERT INTO subtasks (id, task_id, title, completed, created_at, sort_order)
        SELECT id, task_id, title, completed, created_at, sort_order FROM local_source.subtasks;
      INSERT INTO history_days SELECT * FROM local_source.history_days;
      INSERT INTO history_tasks SELECT * FROM local_source.history_tasks;
      INSERT INTO history_subtasks SELECT * FROM local_source.history_subtasks;
      INSERT INTO task_events (occurred_at, local_date, task_id, subtask_id, event_type,
                               before_value, after_value)
        SELECT occurred_at, local_date, task_id, subtask_id, event_type, before_value,
               after_value FROM local_source.task_events;
    )sql");
    transaction.commit();
  }
  return seconds_since(start);
}

// Takes a copy so the sort leaves the caller's vector as it was. With an even count it picks the
// upper middle value: sorted {1, 2, 3, 4} gives values[2] = 3. It needs at least one value, and
// runs is 1 or 5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is checked for --quick.
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  int tasks = quick ? 500 : 2000;
  int days = quick ? 90 : 365;
  int runs = quick ? 1 : 5;

  // mkdtemp replaces the XXXXXX in place and creates the folder; on failure the benchmark exits
  // with status 1.
  std::string pattern = (fs::temp_directory_path() / "norvel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path data = pattern;
  {
    auto notes =
        norvel::db::Connection::open({.path = data / "notes.db", .create_if_missing = true});
    norvel::db::run_migrations(notes, norvel::local_space::build_plugin_migrations());
    notes.execute_script(norvel::testing::bulk_local_space_sql(tasks, days));
    auto count = [&](const char* table) {
      auto statement = notes.prepare(std::string("SELECT count(*) FROM ") + table);
      statement.step();
      return statement.int64(0);
    };
    std::printf(
        "local space: %lld tasks, %lld subtasks, %lld days, %lld captured tasks, "
        "%lld events\n",
        static_cast<long long>(count("tasks")), static_cast<long long>(count("subtasks")),
        static_cast<long long>(count("history_days")),
        static_cast<long long>(count("history_tasks")),
        static_cast<long long>(count("task_events")));
  }

  // Each run times an import and a plain copy, each into a freshly prepared account file.
  std::vector<double> imports, copies;
  for (int run = 0; run < runs; ++run) {
    fresh_account(data);
    auto start = Clock::now();
    norvel::import_local_space(data, kServer, kAccount);
    imports.push_back(seconds_since(start));
    fresh_account(data);
    copies.push_back(plain_copy(data));
  }
  // One import fills the account, so the timed second import finds nothing new and only skips
  // rows.
  fresh_account(data);
  norvel::import_local_space(data, kServer, kAccount);
  auto start = Clock::now();
  norvel::LocalImportResult again = norvel::import_local_space(data, kServer, kAccount);
  double repeat = seconds_since(start);

  // A ratio above 1 means the import is slower than the plain copy.
  double import_s = median(imports), copy_s = median(copies);
  std::printf("import_local_space:          %8.3f s (median of %d)\n", import_s, runs);
  std::printf("plain INSERT ... SELECT:     %8.3f s\n", copy_s);
  std::printf("import / plain copy:         %8.1f x\n", import_s / copy_s);
  std::printf("second import, nothing new:  %8.3f s (%llu skipped)\n", repeat,
              static_cast<unsigned long long>(again.skipped));
  fs::remove_all(data);
  return 0;
}
