// What the files may hold or be when a command meets them, through the test
// host as the page reaches the commands: stored text that is not UTF-8, a
// value from a server larger than the page's bridge reads, the journal that
// a clear killed in the middle leaves, and a backups folder that is a link.
// Each row sets up its own data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "account_space/account_space_preparation.h"
#include "account_space/account_test_files.h"
#include "account_space/bulk_local_space.h"
#include "account_space/server_base_url.h"
#include "main/host_process.h"
#include "sync_storage/sync_fixture.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using sync_storage::testing::BoundSpace;
using sync_storage::testing::cloud_task;
using sync_storage::testing::kAccountId;
using testing::account_file_name;
using testing::HostProcess;
using testing::kAccount;
using testing::migrated_file;
using testing::TempDir;

constexpr const char* kTooBig =
    "同步数据过大，未保存：a value larger than 16 MiB was refused (string or blob too big)";

// One row's data folder, with what its setup wants to compare afterwards.
struct Home {
  TempDir dir;
  fs::path data = dir.path() / "local.tavlo.prototype";
  std::optional<BoundSpace> space;
  std::string before;
  Json conflicts = Json::array();
  fs::path elsewhere = dir.path() / "elsewhere";
  std::map<std::string, std::string> files_elsewhere;
};

struct Call {
  std::string cmd;
  Json args;
};

// The value of a reply, or its error text.
Json answer(const Json& reply) {
  return reply.at("ok") == true ? reply.at("value") : reply.at("error");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

// A local space of two tasks whose second title, and the title of its
// subtask, hold a byte that is never UTF-8; and an account space to import
// it into.
Call local_space_with_bad_bytes(Home& h, const char* cmd) {
  fs::create_directories(h.data);
  migrated_file(h.data / "notes.db").execute_script(R"sql(
    INSERT INTO tasks (id, title, created_at, updated_at) VALUES
      ('t1', 'plain', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z'),
      ('t2', 'x', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');
    INSERT INTO subtasks (id, task_id, title, created_at) VALUES
      ('s1', 't2', 'y', '2024-01-01T00:00:00.000Z');
    UPDATE tasks SET title = CAST(x'4869c0' AS TEXT) WHERE id = 't2';
    UPDATE subtasks SET title = CAST(x'ff6f6b' AS TEXT) WHERE id = 's1';
  )sql");
  prepare_account_space(h.data, std::string(account_server_base_url()), kAccount);
  return {cmd, {{"accountId", kAccount}}};
}

// The page's reads of an account file through its bridge.
Json page_select(HostProcess& host, const std::string& file, const std::string& query) {
  std::string url = "sqlite:" + file;
  Json loaded = host.call("plugin:sql|load", {{"db", url}});
  if (loaded.at("ok") != true) return answer(loaded);
  return answer(host.call("plugin:sql|select", {{"db", url}, {"query", query}}));
}

// A bound account file with one task edited here (so one queued operation),
// and a call that brings a 17 MiB title.
Call sync_call(Home& h, const std::string& cmd, const std::function<Json(Json)>& args) {
  h.space.emplace();
  h.space->create(cloud_task("t1"));
  fs::create_directory_symlink(h.space->folder(), h.data);
  h.before = h.space->snapshot();
  Json huge = cloud_task("t1", std::string(17 << 20, 'x'));
  return {cmd, args(huge)};
}

// Nothing of the call was written, and the page still reads the board and
// the conflict list.
void nothing_written(Home& h, HostProcess& host) {
  EXPECT_EQ(h.space->snapshot(), h.before);
  std::string file = account_file_name(kAccountId);
  EXPECT_EQ(page_select(host, file, "SELECT id, title FROM tasks ORDER BY id"),
            Json::parse(R"([{"id":"t1","title":"task"}])"));
  EXPECT_EQ(page_select(host, file, "SELECT task_id FROM sync_conflicts"), h.conflicts);
}

// What the journal of notes.db is now: none, there but not yet committing
// to (its header is still blank), or hot: a connection that opens the file
// must roll it back.
enum class Journal { kNone, kBlank, kHot };
Journal journal_of(const fs::path& notes) {
  std::ifstream in(notes.string() + "-journal", std::ios::binary);
  if (!in) return Journal::kNone;
  char first = 0;
  if (!in.get(first) || first == 0) return Journal::kBlank;
  return Journal::kHot;
}

// Runs clear_local_space on a large local space and kills the host once the
// journal is hot, that is while the clear writes to notes.db. The clear can
// end between a look and the kill on a busy machine: then notes.db is put
// back and the clear runs again.
bool kill_a_clear_inside_its_write(const fs::path& home, const fs::path& notes) {
  const std::string pristine = read_file(notes);
  for (int attempt = 0; attempt < 10; ++attempt) {
    {
      HostProcess host(NORVEL_TEST_HOST, home);
      Json counts = answer(host.call("inspect_local_space"));
      host.send_line(
          Json({{"id", 99}, {"cmd", "clear_local_space"}, {"args", {{"expected", counts}}}})
              .dump());
      // A limit only to end a wait that would never end.
      auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      bool seen = false;
      for (Journal j = journal_of(notes); std::chrono::steady_clock::now() < give_up;
           j = journal_of(notes)) {
        if (j == Journal::kHot) break;
        if (j == Journal::kNone && seen) break;  // the clear committed
        seen |= j != Journal::kNone;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      host.kill();
    }
    if (journal_of(notes) == Journal::kHot) return true;
    fs::remove(notes.string() + "-journal");
    std::ofstream(notes, std::ios::binary | std::ios::trunc) << pristine;
  }
  return false;
}

// A backups entry of the data folder that is not a folder of the user's
// own, and files elsewhere named as a killed backup leaves its partial files.
Call backups_that_are_not_ours(Home& h, const std::function<bool(Home&)>& make_backups) {
  fs::create_directories(h.data);
  migrated_file(h.data / "notes.db")
      .execute_script(
          "INSERT INTO tasks (id, title, created_at, updated_at) VALUES "
          "('t1', 'x', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')");
  fs::create_directories(h.elsewhere);
  for (const char* name :
       {"notes-1.db.partial", "notes-1.db.partial-journal", "notes-2.db", "notes-3.db.partial"}) {
    std::ofstream(h.elsewhere / name) << "someone else's " << name;
  }
  if (!make_backups(h)) return {};
  h.files_elsewhere = files_in(h.elsewhere);
  return {"backup_local_space", Json::object()};
}

void files_elsewhere_untouched(Home& h, HostProcess&) {
  EXPECT_EQ(files_in(h.elsewhere), h.files_elsewhere);
}

struct Row {
  const char* name;
  // Sets up the folder and names the call; a call without a name: the row
  // cannot be set up here.
  std::function<Call(Home&)> arrange;
  Json expected;
  std::function<void(Home&, HostProcess&)> check = [](Home&, HostProcess&) {};
};

TEST(StoredDataThroughTheHost, EachCommandMeetsWhatTheFilesHold) {
  const std::string id = kAccountId;
  auto queued = [](Home& h) { return h.space->outbox("t1").back(); };
  const Row rows[] = {
      {"a title that is not UTF-8, previewed",
       [](Home& h) { return local_space_with_bad_bytes(h, "preview_local_import"); },
       Json::parse(R"({"newTasks":2,"changedTasks":0,"unchangedTasks":0})")},
      {"a title that is not UTF-8, imported",
       [](Home& h) { return local_space_with_bad_bytes(h, "import_local_space"); },
       Json::parse(R"({"imported":2,"skipped":0})"),
       [](Home&, HostProcess& host) {
         std::string file = account_file_name(kAccount);
         EXPECT_EQ(page_select(host, file,
                               "SELECT t.title AS task, s.title AS subtask FROM tasks t "
                               "JOIN subtasks s ON s.task_id = t.id"),
                   Json::parse("[{\"task\":\"Hi\xef\xbf\xbd\",\"subtask\":\"\xef\xbf\xbdok\"}]"));
         Json queued = page_select(host, file,
                                   "SELECT task_payload FROM sync_outbox "
                                   "WHERE json_extract(task_payload, '$.id') <> 't1'");
         ASSERT_EQ(queued.size(), 1u);
         EXPECT_EQ(Json::parse(queued[0].at("task_payload").get<std::string>()).at("title"),
                   "Hi\xef\xbf\xbd");
         // The snapshot kept for the task is read the same way next time.
         EXPECT_EQ(answer(host.call("preview_local_import", {{"accountId", kAccount}})),
                   Json::parse(R"({"newTasks":0,"changedTasks":0,"unchangedTasks":2})"));
       }},

      {"apply_pulled_change applying a 17 MiB title",
       [](Home& h) {
         return sync_call(h, "apply_pulled_change", [](Json huge) {
           huge["id"] = "t2";
           for (Json& sub : huge["subtasks"]) sub["task_id"] = "t2";
           return Json{{"accountId", kAccountId},
                       {"sequence", 1},
                       {"taskId", "t2"},
                       {"revision", 1},
                       {"remotePayload", huge},
                       {"decision", "apply"},
                       {"conflictPaths", Json::array()}};
         });
       },
       kTooBig, nothing_written},
      {"apply_pulled_change recording a conflict with a 17 MiB title",
       [](Home& h) {
         return sync_call(h, "apply_pulled_change", [](Json huge) {
           return Json{{"accountId", kAccountId},
                       {"sequence", 1},
                       {"taskId", "t1"},
                       {"revision", 1},
                       {"remotePayload", huge},
                       {"decision", "conflict"},
                       {"conflictPaths", {"title"}}};
         });
       },
       kTooBig, nothing_written},
      {"save_push_conflict with a 17 MiB title",
       [](Home& h) {
         return sync_call(h, "save_push_conflict", [](Json huge) {
           return Json{{"accountId", kAccountId}, {"taskId", "t1"},      {"localPayload", nullptr},
                       {"remotePayload", huge},   {"remoteRevision", 2}, {"paths", {"title"}}};
         });
       },
       kTooBig, nothing_written},
      {"rebase_push_conflict with a 17 MiB title",
       [&](Home& h) {
         Call call = sync_call(h, "rebase_push_conflict", [](Json huge) { return huge; });
         auto row = queued(h);
         call.args = {{"accountId", id},
                      {"taskId", "t1"},
                      {"operationId", row.operation_id},
                      {"remoteRevision", 2},
                      {"remotePayload", cloud_task("t1")},
                      {"mergedPayload", call.args},
                      {"newestSequence", row.sequence}};
         return call;
       },
       kTooBig, nothing_written},
      {"acknowledge_sync_operation with a 17 MiB title",
       [&](Home& h) {
         Call call = sync_call(h, "acknowledge_sync_operation", [](Json huge) { return huge; });
         auto row = queued(h);
         call.args = {{"accountId", id}, {"operationId", row.operation_id},
                      {"taskId", "t1"},  {"revision", 1},
                      {"sequence", 1},   {"payload", call.args}};
         return call;
       },
       kTooBig, nothing_written},
      {"resolve_sync_conflict with a 17 MiB title",
       [&](Home& h) {
         Call call = sync_call(h, "resolve_sync_conflict", [](Json huge) { return huge; });
         h.space->db().execute_script(
             "INSERT INTO sync_conflicts VALUES('t1',NULL,NULL,NULL,NULL,1,'[\"title\"]','x')");
         h.before = h.space->snapshot();
         h.conflicts = Json::parse(R"([{"task_id":"t1"}])");
         call.args = {{"accountId", id},
                      {"taskId", "t1"},
                      {"choice", "resolved"},
                      {"resolvedPayload", call.args},
                      {"operationId", "new-op"}};
         return call;
       },
       kTooBig, nothing_written},
      {"save_remote_history_snapshot of 17 MiB",
       [&](Home& h) {
         Call call = sync_call(h, "save_remote_history_snapshot", [](Json huge) {
           return Json{{"days", Json::array({{{"local_date", huge.at("title")}}})},
                       {"tasks", Json::array()},
                       {"subtasks", Json::array()},
                       {"events", Json::array()}};
         });
         call.args = {{"accountId", id},
                      {"deviceId", "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"},
                      {"revision", 1},
                      {"checksum", std::string(64, 'f')},
                      {"snapshotPayload", call.args},
                      {"updatedAt", "2024-01-01T00:00:00.000Z"}};
         return call;
       },
       kTooBig, nothing_written},

      {"a hot journal left by a killed clear, previewed",
       [](Home& h) {
         fs::create_directories(h.data);
         migrated_file(h.data / "notes.db")
             .execute_script(testing::bulk_local_space_sql(2000, 365));
         prepare_account_space(h.data, std::string(account_server_base_url()), kAccount);
         h.before =
             answer(HostProcess(NORVEL_TEST_HOST, h.dir.path()).call("inspect_local_space")).dump();
         if (!kill_a_clear_inside_its_write(h.dir.path(), h.data / "notes.db")) {
           ADD_FAILURE() << "no clear was killed inside its write";
         }
         return Call{"preview_local_import", {{"accountId", kAccount}}};
       },
       Json::parse(R"({"newTasks":2000,"changedTasks":0,"unchangedTasks":0})"),
       [](Home& h, HostProcess& host) {
         // The preview saw the local space whole, as it was before the clear.
         EXPECT_EQ(journal_of(h.data / "notes.db"), Journal::kNone);
         EXPECT_EQ(answer(host.call("inspect_local_space")).dump(), h.before);
       }},

      {"a backups link to a folder elsewhere",
       [](Home& h) {
         return backups_that_are_not_ours(h, [](Home& h) {
           fs::create_directory_symlink(h.elsewhere, h.data / "backups");
           return true;
         });
       },
       "备份目录无效。", files_elsewhere_untouched},
      {"a backups link to a file elsewhere",
       [](Home& h) {
         return backups_that_are_not_ours(h, [](Home& h) {
           fs::create_symlink(h.elsewhere / "notes-1.db.partial", h.data / "backups");
           return true;
         });
       },
       "无法创建备份目录：Not a directory (os error 20)", files_elsewhere_untouched},
      {"a backups folder of another user",
       [](Home& h) {
         return backups_that_are_not_ours(h, [](Home& h) {
           // The folder elsewhere, owned by someone else, is moved in as
           // backups; only a superuser can give a folder away.
           if (::chown(h.elsewhere.c_str(), 65534, 65534) != 0) return false;
           fs::rename(h.elsewhere, h.data / "backups");
           fs::create_directory_symlink(h.data / "backups", h.elsewhere);
           return true;
         });
       },
       "备份目录无效。", files_elsewhere_untouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Home home;
    Call call = row.arrange(home);
    if (call.cmd.empty()) {
      std::printf("not set up here (needs a superuser): %s\n", row.name);
      continue;
    }
    HostProcess host(NORVEL_TEST_HOST, home.dir.path());
    EXPECT_EQ(answer(host.call(call.cmd, call.args)), row.expected);
    row.check(home, host);
  }
}

}  // namespace
}  // namespace norvel
