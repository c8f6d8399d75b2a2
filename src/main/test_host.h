// The test host: the program's native side without a window, driven over
// standard input and output so that tests can reach the real command table and
// SQL bridge.
//
// Line protocol (docs/bridge.md): one request per line,
//   {"id": <any JSON>, "cmd": "<name>", "args": {...}}
// and one reply per line, in the order the calls finish,
//   {"id": ..., "ok": true, "value": <reply>} or {"id": ..., "ok": false, "error": "<text>"}.
// Program commands go to command_table(), "plugin:sql|…" to the SQL bridge;
// other shell operations need a window and are refused.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>

#include "main/app_handle.h"
#include "sql_bridge/sql_bridge.h"

namespace norvel {

// The application handle of the test host: the data folder from the
// environment (XDG_DATA_HOME), and no window.
class HeadlessApp : public AppHandle {
 public:
  void show_ready_window() override;
};

class TestHost {
 public:
  // Replies are written to `out`, one line each, from any thread. The
  // migration list of the schema is bound to "sqlite:notes.db".
  explicit TestHost(std::ostream& out);

  // Handles one request line; its reply follows now or later.
  void handle_line(std::string_view line);

  // Lets every call in flight answer, then closes every database.
  void finish();

 private:
  Reply reply_for(Json id);
  void write(const Json& line);

  std::ostream& out_;
  std::mutex out_mutex_;
  std::shared_ptr<HeadlessApp> app_;
  SqlBridge bridge_;
};

}  // namespace norvel
