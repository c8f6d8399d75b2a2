// A migrated data file on disk for the schema tests, with helpers to write
// commands and observations the way the front end does and to read back
// what the triggers made of them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/test_util.h"
#include "local_space/migrations.h"

namespace norvel::local_space::testing {

using Json = nlohmann::ordered_json;
using Row = std::vector<std::optional<std::string>>;

// The day history reads local time; every test runs in UTC+8 without
// daylight saving, whatever the environment says.
inline void pin_time_zone() {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
}

// A payload of create_task / update_task / update_details, members in the
// order the front end writes them.
inline Json task(const std::string& id, const std::string& title = "task",
                 std::optional<std::string> scheduled = std::nullopt,
                 const std::string& created = "2024-03-01T01:00:00.000Z") {
  return Json{{"id", id},
              {"title", title},
              {"body", ""},
              {"category", nullptr},
              {"due_date", nullptr},
              {"scheduled_date", scheduled ? Json(*scheduled) : Json(nullptr)},
              {"important", 0},
              {"urgent", 0},
              {"completed", 0},
              {"sort_order", 0},
              {"created_at", created},
              {"updated_at", created},
              {"subtasks", Json::array()}};
}

inline Json subtask(const std::string& id, const std::string& task_id, int completed = 0,
                    int sort_order = 0, const std::string& created = "2024-03-01T01:00:00.000Z") {
  return Json{{"id", id},
              {"task_id", task_id},
              {"title", "sub " + id},
              {"completed", completed},
              {"sort_order", sort_order},
              {"created_at", created}};
}

struct Command {
  std::string kind{};
  std::string task_id{};
  std::optional<std::string> subtask_id{};
  std::optional<Json> payload{};
  std::string local_date = "2024-03-01";
  std::string occurred_at = "2024-03-01T02:00:00.000Z";
  std::string operation_id{};  // a fresh one when empty
  // The payload's text as sent, when it is not payload->dump().
  std::optional<std::string> payload_text{};
};

// A file migrated to `version`, made once per test program and copied for
// each Store (running every migration costs more than the tests).
inline std::filesystem::path migrated_template(std::size_t version) {
  static norvel::testing::TempDir dir;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  auto path = dir / ("v" + std::to_string(version) + ".db");
  if (!std::filesystem::exists(path)) {
    auto db = db::Connection::open({.path = path, .create_if_missing = true});
    auto list = build_account_migrations();
    list.resize(version);
    db::run_migrations(db, list);
  }
  return path;
}

class Store {
 public:
  explicit Store(std::size_t version = kSchemaVersion)
      : db_(open_copy(migrated_template(version), path_)) {}

  db::Connection& db() { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Inserts one command row; returns the rows the statement reported as
  // inserted (0 for an ignored repeat). Throws db::Error on refusal.
  std::int64_t run(const Command& c) {
    auto insert = db_.prepare(
        "INSERT INTO local_task_commands"
        " (operation_id, kind, task_id, subtask_id, payload, local_date, occurred_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)");
    std::string op = c.operation_id.empty() ? "op-" + std::to_string(++next_op_) : c.operation_id;
    insert.bind(1, op).bind(2, c.kind).bind(3, c.task_id).bind(4, c.subtask_id);
    if (c.payload_text) {
      insert.bind(5, *c.payload_text);
    } else if (c.payload) {
      insert.bind(5, c.payload->dump());
    } else {
      insert.bind(5, nullptr);
    }
    insert.bind(6, c.local_date).bind(7, c.occurred_at);
    return insert.run();
  }

  // Runs the command and returns the refusal text, or "" when it succeeded.
  std::string refusal(const Command& c) {
    try {
      run(c);
    } catch (const db::Error& e) {
      return e.what();
    }
    return "";
  }

  void observe(const std::string& local_date, const std::string& observed_at,
               bool startup = false) {
    auto insert = db_.prepare(
        "INSERT INTO history_observations (local_date, observed_at, startup) VALUES (?, ?, ?)");
    insert.bind(1, local_date).bind(2, observed_at).bind(3, startup ? 1 : 0);
    insert.run();
  }

  void bind_account() {
    db_.execute_script(
        "INSERT INTO sync_identity (singleton, server_url, account_id)"
        " VALUES (1, 'https://sync.example', '0d4f6a52-9d6b-4a47-9a36-3c0fb0a3c0de')");
  }

  std::vector<Row> rows(const std::string& sql) {
    auto q = db_.prepare(sql);
    std::vector<Row> out;
    while (q.step()) {
      Row row;
      for (int i = 0; i < q.column_count(); ++i) {
        switch (q.column_type(i)) {
          case db::ColumnType::null:
            row.emplace_back();
            break;
          case db::ColumnType::integer:
            row.emplace_back(std::to_string(q.int64(i)));
            break;
          default:
            row.emplace_back(q.text(i));
            break;
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  std::int64_t count(const std::string& table) { return int64("SELECT count(*) FROM " + table); }

  std::int64_t int64(const std::string& sql) {
    auto q = db_.prepare(sql);
    if (!q.step()) throw std::runtime_error("no row: " + sql);
    return q.int64(0);
  }

  std::optional<std::string> text(const std::string& sql) {
    auto q = db_.prepare(sql);
    if (!q.step()) return std::nullopt;
    return q.optional_text(0);
  }

 private:
  static db::Connection open_copy(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to);
    return db::Connection::open({.path = to});
  }

  norvel::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "notes.db";
  db::Connection db_;
  int next_op_ = 0;
};

// Rows of a table in a stable order, as text, for comparing whole tables.
inline std::string dump(Store& store, const std::string& sql) {
  std::string out;
  for (const Row& row : store.rows(sql)) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += '|';
      out += row[i] ? *row[i] : "NULL";
    }
    out += '\n';
  }
  return out;
}

}  // namespace norvel::local_space::testing
