/*
 * Imports every task of the attached local_source database into the account space, or only counts
 * what an import would do. Local tasks are read in id order. A Classifier compares each task's
 * snapshot with the one stored in imported_tasks, and asks match_legacy_import when no row is
 * stored. The import then skips the task, records the legacy mapping, or hands the task to a
 * Copier. The Copier writes the task, its subtasks, an outbox entry and the mappings through
 * statements prepared once. History comes last, and the single transaction commits only after
 * every step has succeeded.
 */
#include "account_space/local_import.h"

#include <optional>
#include <string>
#include <vector>

#include "account_space/import_snapshot.h"
#include "account_space/import_source.h"
#include "account_space/legacy_import_match.h"
#include "core/system_text.h"
#include "db/transaction.h"

namespace norvel {

namespace {

// Ordering by id makes the import and the preview visit tasks in the same order on every run.
constexpr const char* kLocalTasks =
    "SELECT id,title,body,due_date,scheduled_date,important,urgent,completed,sort_order,"
    "created_at,updated_at,category FROM local_source.tasks ORDER BY id";
// The subtask order feeds the snapshot, which is compared byte for byte. Ordering by sort order,
// then creation time, then id gives the same list for the same rows, even when sort orders tie.
constexpr const char* kLocalSubtasks =
    "SELECT id,title,completed,sort_order,created_at FROM local_source.subtasks WHERE task_id=? "
    "ORDER BY sort_order,created_at,id";

// The user sees the step's own message, then the cause's text, e.g. the outbox step's message
// followed by "disk full".
[[noreturn]] void fail(const char* step, const std::exception& cause) {
  throw CommandError(std::string(step) + "：" + cause.what());
}

// Wraps one step so that any std::exception it throws comes out as a CommandError carrying that
// step's message.
template <typename Work>
void step(const char* message, Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    fail(message, error);
  }
}

std::vector<TaskRow> local_tasks(db::Connection& connection) {
  std::vector<TaskRow> tasks;
  auto statement = connection.prepare(kLocalTasks);
  while (statement.step()) tasks.push_back(read_task_row(statement));
  return tasks;
}

std::vector<SubtaskRow> local_subtasks(db::Statement& statement, const std::string& task_id) {
  // One prepared statement serves every task, so it is reset before each new binding.
  statement.reset();
  statement.bind(1, task_id);
  std::vector<SubtaskRow> subtasks;
  while (statement.step()) subtasks.push_back(read_subtask_row(statement));
  return subtasks;
}

// legacy_same and legacy_different arise only when imported_tasks has no row for the task.
enum class TaskClass { unchanged, changed, legacy_same, legacy_different, new_task };

// How one local task stands against the account space; what both the import
// and the preview decide by.
struct Classified {
  TaskClass kind;
  // Computed once; it is the value compared with the stored one, and it becomes the new
  // source_payload when the task is written.
  std::string snapshot;
  std::vector<SubtaskRow> subtasks;
};

class Classifier {
 public:
  explicit Classifier(db::Connection& connection)
      : connection_(connection),
        subtasks_(connection.prepare(kLocalSubtasks)),
        mapping_(connection.prepare("SELECT source_payload FROM imported_tasks "
                                    "WHERE source_task_id=?")) {}

  Classified classify(const TaskRow& task) {
    // The kind starts as new_task, and every path below sets it.
    Classified result{TaskClass::new_task, "", local_subtasks(subtasks_, task.id)};
    result.snapshot = task_snapshot(task, result.subtasks);
    mapping_.reset();
    mapping_.bind(1, task.id);
    if (mapping_.step()) {
      // Equal text means the task and its subtasks are exactly as stored, sort orders included, so
      // a reorder alone counts as changed.
      result.kind = mapping_.text(0) == result.snapshot ? TaskClass::unchanged : TaskClass::changed;
      mapping_.reset();
      return result;
    }
    // Reached only without a mapping row; the legacy check then decides between three of the
    // kinds.
    switch (match_legacy_import(task, result.subtasks, connection_)) {
      case LegacyMatch::same:
        result.kind = TaskClass::legacy_same;
        break;
      case LegacyMatch::different:
        result.kind = TaskClass::legacy_different;
        break;
      case LegacyMatch::absent:
        result.kind = TaskClass::new_task;
        break;
    }
    return result;
  }

 private:
  db::Connection& connection_;
  db::Statement subtasks_;
  db::Statement mapping_;
};

// Takes the account task of the same id as this local task's copy. Source and target ids are equal
// for the task and for each subtask, and the fresh snapshot is stored so that the next import
// finds the task unchanged.
void record_legacy_match(db::Connection& connection, const TaskRow& task,
                         const Classified& classified) {
  connection
      .prepare(
          "INSERT INTO imported_tasks(source_task_id,target_task_id,source_payload,imported_at)\n"
          "                        VALUES(?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'))")
      .bind(1, task.id)
      .bind(2, task.id)
      .bind(3, classified.snapshot)
      .run();
  // OR IGNORE leaves a subtask mapping that already exists in place; the task insert above has no
  // such clause.
  auto mapping = connection.prepare(
      "INSERT OR IGNORE INTO imported_subtasks(source_subtask_id,source_task_id,"
      "target_subtask_id) VALUES(?,?,?)");
  for (const SubtaskRow& subtask : classified.subtasks) {
    mapping.reset();
    mapping.bind(1, subtask.id).bind(2, task.id).bind(3, subtask.id).run();
  }
}

// Writes the copies of changed and new tasks. Its statements are compiled
// once per import: compiling them for each of thousands of tasks would cost
// more than running them.
class Copier {
 public:
  // Three of these statements turn a failure to prepare into their step's message; for the others
  // the db::Error passes through.
  explicit Copier(db::Connection& connection)
      : id_taken_(connection.prepare("SELECT count(*) FROM tasks WHERE id=?")),
        task_(prepared(connection, "导入任务失败",
                       "INSERT INTO tasks(id,title,body,due_date,scheduled_date,important,urgent,"
                       "completed,sort_order,created_at,updated_at,category) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)")),
        subtask_(prepared(connection, "导入子任务失败",
                          "INSERT INTO subtasks(id,task_id,title,completed,created_at,sort_order) "
                          "VALUES(?,?,?,?,?,?)")),
        subtask_mapping_(connection.prepare(
            "INSERT INTO imported_subtasks(source_subtask_id,source_task_id,target_subtask_id) "
            "VALUES(?,?,?) ON CONFLICT(source_subtask_id) DO UPDATE SET "
            "source_task_id=excluded.source_task_id,target_subtask_id=excluded.target_subtask_id")),
        restore_(connection.prepare("UPDATE tasks SET completed=?,updated_at=? WHERE id=?")),
        payload_(connection.prepare(
            "SELECT json_object('id',t.id,'title',t.title,'body',t.body,'category',t.category,"
            "'due_date',t.due_date,'scheduled_date',t.scheduled_date,'important',t.important,"
            "'urgent',t.urgent,'completed',t.completed,'sort_order',t.sort_order,'created_at',"
            "t.created_at,'updated_at',t.updated_at,'subtasks',json((SELECT json_group_array("
            "json_object('id',s.id,'task_id',s.task_id,'title',s.title,'completed',s.completed,"
            "'sort_order',s.sort_order,'created_at',s.created_at)) FROM (SELECT * FROM subtasks "
            "WHERE task_id=t.id ORDER BY sort_order,created_at,id) s))) FROM tasks t "
            "WHERE t.id=?")),
        outbox_(prepared(connection, "创建待同步任务失败",
                         "INSERT INTO sync_outbox(operation_id,task_id,task_payload,created_at) "
                         "VALUES(?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now'))")),
        mapping_(connection.prepare(
            "INSERT INTO imported_tasks(source_task_id,target_task_id,source_payload,imported_at) "
            "VALUES(?,?,?,strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT(source_task_id) DO "
            "UPDATE SET target_task_id=excluded.target_task_id,"
            "source_payload=excluded.source_payload,imported_at=excluded.imported_at")) {}

  // Copies the task with its subtasks, queues the copy for sync and records
  // the mapping.
  void copy(const TaskRow& task, const Classified& classified) {
    // The order matters. The subtasks need their task's row, and the restore must follow the
    // subtask inserts whose trigger changed the task. The outbox payload is read after the
    // restore, so it carries the final values.
    std::string target = target_id(task, classified.kind);
    copy_task(task, target);
    copy_subtasks(task, classified.subtasks, target);
    // The subtask trigger recomputed completion and change time; the copy
    // keeps the local values.
    restore_.reset();
    restore_.bind(1, task.completed).bind(2, task.updated_at).bind(3, target).run();
    queue(target);
    mapping_.reset();
    // The upsert points the local id at the newest copy. For a changed task, the earlier copy
    // keeps its row in tasks but no longer has a mapping.
    mapping_.bind(1, task.id).bind(2, target).bind(3, classified.snapshot).run();
  }

 private:
  // fail never returns, so nothing needs to follow the catch.
  static db::Statement prepared(db::Connection& connection, const char* message, const char* sql) {
    try {
      return connection.prepare(sql);
    } catch (const std::exception& error) {
      fail(message, error);
    }
  }

  std::string target_id(const TaskRow& task, TaskClass kind) {
    // A changed task already has a copy, so it always gets a fresh id. Other kinds reuse the local
    // id unless an account task holds it, e.g. a legacy_different task, whose id the legacy copy
    // holds.
    if (kind == TaskClass::changed) return random_uuid_v4();
    id_taken_.reset();
    id_taken_.bind(1, task.id).step();
    // count(*) always yields one row, so the result of step is not checked.
    bool taken = id_taken_.int64(0) != 0;
    id_taken_.reset();
    return taken ? random_uuid_v4() : task.id;
  }

  void copy_task(const TaskRow& task, const std::string& target) {
    step("导入任务失败", [&] {
      task_.reset();
      task_.bind(1, target)
          .bind(2, task.title)
          .bind(3, task.body)
          .bind(4, task.due_date)
          .bind(5, task.scheduled_date)
          .bind(6, task.important)
          .bind(7, task.urgent)
          .bind(8, task.completed)
          .bind(9, task.sort_order)
          .bind(10, task.created_at)
          .bind(11, task.updated_at)
          .bind(12, task.category)
          .run();
    });
  }

  void copy_subtasks(const TaskRow& task, const std::vector<SubtaskRow>& subtasks,
                     const std::string& target) {
    for (const SubtaskRow& subtask : subtasks) {
      // Every subtask copy gets a fresh id, even when the task keeps its own. The upsert below
      // points a subtask that was mapped before at its newest copy.
      std::string subtask_target = random_uuid_v4();
      step("导入子任务失败", [&] {
        subtask_.reset();
        subtask_.bind(1, subtask_target)
            .bind(2, target)
            .bind(3, subtask.title)
            .bind(4, subtask.completed)
            .bind(5, subtask.created_at)
            .bind(6, subtask.sort_order)
            .run();
      });
      subtask_mapping_.reset();
      subtask_mapping_.bind(1, subtask.id).bind(2, task.id).bind(3, subtask_target).run();
    }
  }

  void queue(const std::string& target) {
    payload_.reset();
    payload_.bind(1, target);
    // The payload is built from the account's rows just written under target, so a missing row
    // ends the import.
    if (!payload_.step()) throw db::Error("the copied task " + target + " cannot be read back");
    std::string text = payload_.text(0);
    payload_.reset();
    step("创建待同步任务失败", [&] {
      outbox_.reset();
      // Each queued operation gets its own random operation id.
      outbox_.bind(1, random_uuid_v4()).bind(2, target).bind(3, text).run();
    });
  }

  db::Statement id_taken_;
  db::Statement task_;
  db::Statement subtask_;
  db::Statement subtask_mapping_;
  db::Statement restore_;
  db::Statement payload_;
  db::Statement outbox_;
  db::Statement mapping_;
};

}  // namespace

Json to_json(const LocalImportResult& result) {
  Json json = Json::object();
  json["imported"] = result.imported;
  json["skipped"] = result.skipped;
  return json;
}

Json to_json(const LocalImportPreview& preview) {
  Json json = Json::object();
  json["newTasks"] = preview.new_tasks;
  json["changedTasks"] = preview.changed_tasks;
  json["unchangedTasks"] = preview.unchanged_tasks;
  return json;
}

LocalImportResult import_local_space_body(db::Connection& connection) {
  // The local reads, the copies and the history all happen inside this transaction, and commit is
  // reached only when nothing has thrown.
  db::Transaction transaction(connection);
  std::vector<TaskRow> tasks = local_tasks(connection);
  Classifier classifier(connection);
  Copier copier(connection);
  std::uint64_t copied = 0;
  for (const TaskRow& task : tasks) {
    Classified classified = classifier.classify(task);
    if (classified.kind == TaskClass::unchanged) continue;
    if (classified.kind == TaskClass::legacy_same) {
      record_legacy_match(connection, task, classified);
      continue;
    }
    copier.copy(task, classified);
    ++copied;
  }
  import_local_history(connection);
  step("提交导入失败", [&] { transaction.commit(); });
  std::uint64_t total = tasks.size();
  // skipped counts the unchanged and legacy_same tasks, e.g. 3 tasks with 0 copied gives 3. The
  // guard keeps the unsigned subtraction from wrapping.
  return {copied, total > copied ? total - copied : 0};
}

LocalImportResult import_local_space(const std::filesystem::path& data_dir, std::string_view server,
                                     std::string_view account_id) {
  // source lives until the body returns, so local_source stays attached for the whole import and
  // is detached afterwards.
  ImportSource source = open_import_source(data_dir, server, account_id);
  return import_local_space_body(source.connection());
}

LocalImportPreview preview_local_import(const std::filesystem::path& data_dir,
                                        std::string_view server, std::string_view account_id) {
  ImportSource source = open_import_source(data_dir, server, account_id);
  db::Connection& connection = source.connection();
  LocalImportPreview preview;
  // Opens no transaction and builds no Copier: the preview only reads.
  Classifier classifier(connection);
  for (const TaskRow& task : local_tasks(connection)) {
    switch (classifier.classify(task).kind) {
      case TaskClass::new_task:
        ++preview.new_tasks;
        break;
      case TaskClass::changed:
      // A differing legacy task counts as changed, like the import, which copies it under a new id
      // because the legacy copy holds its own.
      case TaskClass::legacy_different:
        ++preview.changed_tasks;
        break;
      case TaskClass::unchanged:
      // legacy_same counts as unchanged, although the import still writes its mapping rows.
      case TaskClass::legacy_same:
        ++preview.unchanged_tasks;
        break;
    }
  }
  return preview;
}

}  // namespace norvel
