// Measures what the schema's triggers cost a local edit: N create_task and
// then N update_task commands, one INSERT statement each, in an unbound and
// in a bound file, beside the same number of plain INSERTs of the same rows
// into a table of the same shape without triggers. Prints commands per
// second and the ratio to the plain inserts.
//
// Each phase runs inside one transaction, so that the figures measure the
// statements rather than the disk's flushes. Every 100th task is planned for
// the day of the commands, so that the day's captures have work to do.
#include <sqlite3.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/transaction.h"
#include "local_space/migrations.h"

namespace {

using norvel::db::Connection;
using norvel::db::Transaction;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kDay = "2024-03-01";

struct Row {
  std::string operation_id, kind, task_id, payload, occurred_at;
};

std::string task_id(int i) {
  return "task-" + std::to_string(i);
}

Json task_payload(int i, bool update) {
  std::string id = task_id(i);
  Json t{{"id", id},
         {"title", (update ? "edited " : "task ") + std::to_string(i)},
         {"body", "some notes about the task"},
         {"category", i % 3 == 0 ? Json("work") : Json(nullptr)},
         {"due_date", nullptr},
         {"scheduled_date", i % 100 == 0 ? Json(kDay) : Json(nullptr)},
         {"important", i % 2},
         {"urgent", 0},
         {"completed", 0},
         {"sort_order", -i},
         {"created_at", "2024-03-01T01:00:00.000Z"},
         {"updated_at", update ? "2024-03-01T03:00:00.000Z" : "2024-03-01T01:00:00.000Z"},
         {"subtasks", Json::array()}};
  if (!update) {
    for (int s = 0; s < 2; ++s) {
      t["subtasks"].push_back({{"id", id + "-sub-" + std::to_string(s)},
                               {"task_id", id},
                               {"title", "step " + std::to_string(s)},
                               {"completed", 0},
                               {"sort_order", s},
                               {"created_at", "2024-03-01T01:00:00.000Z"}});
    }
  }
  return t;
}

std::vector<Row> commands(int n, bool update) {
  std::vector<Row> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    rows.push_back({(update ? "update-" : "create-") + std::to_string(i),
                    update ? "update_task" : "create_task", task_id(i),
                    task_payload(i, update).dump(), "2024-03-01T02:00:00.000Z"});
  }
  return rows;
}

// Inserts every row with one statement each; returns rows per second.
double insert_all(Connection& db, const char* table, const std::vector<Row>& rows) {
  auto insert = db.prepare(std::string("INSERT INTO ") + table +
                           " (operation_id, kind, task_id, subtask_id, payload, local_date,"
                           " occurred_at) VALUES (?, ?, ?, NULL, ?, ?, ?)");
  auto started = Clock::now();
  Transaction tx(db);
  for (const Row& r : rows) {
    insert.reset();
    insert.bind(1, r.operation_id)
        .bind(2, r.kind)
        .bind(3, r.task_id)
        .bind(4, r.payload)
        .bind(5, kDay)
        .bind(6, r.occurred_at);
    insert.run();
  }
  tx.commit();
  std::chrono::duration<double> seconds = Clock::now() - started;
  return rows.size() / seconds.count();
}

void run(const std::filesystem::path& dir, bool bound, int n) {
  auto path = dir / (bound ? "bound.db" : "unbound.db");
  auto db = Connection::open({.path = path, .create_if_missing = true});
  norvel::db::run_migrations(db, norvel::local_space::build_account_migrations());
  db.execute_script(
      "CREATE TABLE plain_commands (operation_id TEXT NOT NULL, kind TEXT NOT NULL,"
      " task_id TEXT NOT NULL, subtask_id TEXT, payload TEXT, local_date TEXT NOT NULL,"
      " occurred_at TEXT NOT NULL)");
  if (bound) {
    db.execute_script(
        "INSERT INTO sync_identity (singleton, server_url, account_id)"
        " VALUES (1, 'https://sync.example', '0d4f6a52-9d6b-4a47-9a36-3c0fb0a3c0de')");
  }
  const char* label = bound ? "bound" : "unbound";
  for (bool update : {false, true}) {
    auto rows = commands(n, update);
    double plain = insert_all(db, "plain_commands", rows);
    double applied = insert_all(db, "local_task_commands", rows);
    std::printf(
        "%-8s %-12s %7d commands  %10.0f commands/s  plain inserts %10.0f rows/s"
        "  ratio %6.1fx\n",
        label, update ? "update_task" : "create_task", n, applied, plain, plain / applied);
  }
  auto count = db.prepare("SELECT count(*) FROM sync_outbox");
  count.step();
  std::printf("%-8s outbox rows: %lld\n", label, static_cast<long long>(count.int64(0)));
}

}  // namespace

int main(int argc, char** argv) {
  int n = 10000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--quick") n = 500;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "norvel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path dir = pattern;
  std::printf("SQLite %s, %d commands of each kind per file\n", sqlite3_libversion(), n);
  int status = 0;
  try {
    run(dir, false, n);
    run(dir, true, n);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
