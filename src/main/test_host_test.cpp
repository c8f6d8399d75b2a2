// The test host as front-end tests drive it: a separate process speaking the
// line protocol, with the real command table and SQL bridge behind it.
#include <set>

#include <gtest/gtest.h>

#include "db/test_util.h"
#include "main/host_process.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::HostProcess;
using testing::TempDir;

class TestHostTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return dir_.path() / "local.tavlo.prototype"; }

  TempDir dir_;
  HostProcess host_{NORVEL_TEST_HOST, dir_.path()};
};

TEST_F(TestHostTest, AnswersEachRequestLineWithItsId) {
  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"id": 1, "cmd": "startup_center_requested"})", R"({"id":1,"ok":true,"value":false})"},
      {R"({"id": "x", "cmd": "acknowledge_startup_center", "args": {"app": 1}})",
       R"({"id":"x","ok":true,"value":null})"},
      {R"({"id": {"n": [2]}, "cmd": "show_ready_window"})",
       R"({"id":{"n":[2]},"ok":false,"error":"找不到主窗口"})"},
      {R"({"id": 3, "cmd": "Show_Ready_Window"})",
       R"({"id":3,"ok":false,"error":"command Show_Ready_Window not found"})"},
      {R"({"id": 4, "cmd": "plugin:window|set_size", "args": {"label": "main"}})",
       R"({"id":4,"ok":false,"error":"plugin:window|set_size is not available in the test host: it has no window"})"},
      {R"({"id": 5, "cmd": "inspect_local_space"})",
       R"j({"id":5,"ok":false,"error":"无法读取本机数据文件：No such file or directory (os error 2)"})j"},
      {R"({"id": 6})", R"({"id":6,"ok":false,"error":"invalid request: \"cmd\" must be a string"})"},
      {R"(not json)", R"({"id":null,"ok":false,"error":"invalid request: not a JSON object"})"},
  };
  for (const Case& c : cases) {
    host_.send_line(c.request);
    EXPECT_EQ(host_.read_reply().dump(), c.reply) << c.request;
  }
  host_.send_line("   ");  // blank lines are skipped
  EXPECT_EQ(host_.finish(), 0);
  EXPECT_EQ(host_.rest(), "");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(TestHostTest, AnswersEveryCallInFlightBeforeItEnds) {
  // Spawned commands finish in any order; every one is answered before the
  // host exits on the end of its input.
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    host_.send_line(Json({{"id", i}, {"cmd", "backup_local_space"}}).dump());
  }
  EXPECT_EQ(host_.finish(), 0);
  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    Json reply = host_.read_reply();
    EXPECT_FALSE(reply["ok"].get<bool>());
    ids.insert(reply["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
}

}  // namespace
}  // namespace norvel
