// The import killed in the middle: the test host runs it on 2,000 tasks and
// is killed with SIGKILL at a range of moments. Each time both files must be
// whole, and the import either done or not begun.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "account_space/account_space_preparation.h"
#include "account_space/account_test_files.h"
#include "account_space/bulk_local_space.h"
#include "account_space/server_base_url.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using namespace norvel::testing;

std::string integrity(const fs::path& path) {
  auto db = db::Connection::open({.path = path});
  return text_of(db, "PRAGMA integrity_check");
}

TEST(ImportCrash, AKilledImportLeavesBothFilesWholeAndTheImportDoneOrNotBegun) {
  TempDir dir;
  fs::path data = dir / "local.tavlo.prototype";
  fs::create_directories(data);
  migrated_file(data / "notes.db").execute_script(bulk_local_space_sql(2000, 365));
  std::string server(account_server_base_url());
  prepare_account_space(data, server, kAccount);
  fs::path account = data / account_file_name();
  std::string pristine = read_file(account);
  std::string notes = read_file(data / "notes.db");

  const Json request = {
      {"id", 1}, {"cmd", "import_local_space"}, {"args", {{"accountId", kAccount}}}};
  auto restore = [&] {
    std::ofstream(account, std::ios::binary | std::ios::trunc) << pristine;
    fs::remove(data / (account_file_name() + "-journal"));
  };
  // One whole import first, to learn how long it takes here.
  auto started = std::chrono::steady_clock::now();
  {
    HostProcess host(NORVEL_TEST_HOST, dir.path());
    ASSERT_EQ(host.call("import_local_space", {{"accountId", kAccount}}).dump(),
              R"({"id":1,"ok":true,"value":{"imported":2000,"skipped":0}})");
  }
  auto whole = std::chrono::steady_clock::now() - started;

  const fs::path journal = data / (account_file_name() + "-journal");
  int done = 0, not_begun = 0, interrupted = 0;
  // -1: the moment the import's transaction has begun writing, which the
  // journal shows; so at least one kill lands inside it, however long the
  // import takes on a busy machine. The others at a share of its length.
  for (int percent : {-1, 5, 15, 30, 45, 60, 75, 90, 120}) {
    SCOPED_TRACE("killed at " + std::to_string(percent) + "% of an import");
    restore();
    {
      HostProcess host(NORVEL_TEST_HOST, dir.path());
      host.send_line(request.dump());
      if (percent < 0) {
        for (int i = 0; i < 120000 && !fs::exists(journal); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fs::exists(journal)) << "the import never began writing";
      } else {
        std::this_thread::sleep_for(whole * percent / 100);
      }
    }  // SIGKILL
    // A journal left behind means the kill came inside the transaction.
    if (fs::exists(journal)) ++interrupted;
    EXPECT_EQ(integrity(account), "ok");
    EXPECT_EQ(integrity(data / "notes.db"), "ok");
    EXPECT_EQ(read_file(data / "notes.db"), notes);
    auto db = db::Connection::open({.path = account});
    std::int64_t tasks = count_of(db, "SELECT count(*) FROM tasks");
    std::int64_t marker = count_of(db, "SELECT count(*) FROM account_imports");
    std::int64_t outbox = count_of(db, "SELECT count(*) FROM sync_outbox");
    if (marker == 0) {
      EXPECT_EQ(tasks, 0);
      EXPECT_EQ(outbox, 0);
      ++not_begun;
    } else {
      EXPECT_EQ(tasks, 2000);
      EXPECT_EQ(outbox, 2000);
      EXPECT_EQ(count_of(db, "SELECT count(*) FROM subtasks"), 8000);
      ++done;
    }
  }
  std::printf(
      "import of 2,000 tasks: %lld ms; killed: %d inside the transaction, "
      "%d not begun, %d done\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
      interrupted, not_begun, done);
  // The trial only means something if some kill came in the middle.
  EXPECT_GT(interrupted, 0);
}

}  // namespace
}  // namespace norvel
