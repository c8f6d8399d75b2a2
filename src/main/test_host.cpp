/*
 * Serves one JSON request per line. It checks the request's shape and then routes it to the cost
 * counters, to the SQL bridge or to the program's command table. Whichever route answers does so
 * through a Reply whose callback writes one JSON line. Replies can finish on other threads, so
 * writing is serialized by out_mutex_. The constructor binds the local-space migrations to the
 * notes database before any request arrives. finish shuts down the async runtime and only then
 * closes the bridge's databases.
 */
#include "main/test_host.h"

#include <algorithm>
#include <optional>

#include "core/json_text.h"
#include "core/worker_pool.h"
#include "db/migrate.h"
#include "local_space/migrations.h"
#include "main/command_table.h"
#include "main/test_counters.h"

namespace norvel {

namespace {

// A request naming its id, command or arguments twice is ambiguous; repeated
// names inside the arguments are the argument readers' to refuse.
std::optional<std::string> repeated_request_key(const Json& request) {
  // The caller has already checked that the request is an object. Keys are checked in the order
  // id, cmd, args, so a request that repeats both id and cmd reports id.
  const auto& members = request.get_ref<const Json::object_t&>();
  for (const char* key : {"id", "cmd", "args"}) {
    auto count = std::count_if(members.begin(), members.end(),
                               [key](const auto& member) { return member.first == key; });
    if (count > 1) return key;
  }
  return std::nullopt;
}

}  // namespace

void HeadlessApp::show_ready_window() {
  // Headless: any command that needs the main window fails with this error.
  throw CommandError("找不到主窗口");
}

TestHost::TestHost(std::ostream& out)
    : out_(out),
      app_(std::make_shared<HeadlessApp>()),
      bridge_([app = app_] { return app->resolve_app_data_dir(); }) {
  bridge_.bind_migrations("sqlite:notes.db", local_space::build_plugin_migrations());
}

void TestHost::write(const Json& line) {
  // The text is built outside the lock, so only the write itself is serialized.
  std::string text = to_json_text(line);
  std::lock_guard lock(out_mutex_);
  out_ << text << '\n';
  out_.flush();
}

Reply TestHost::reply_for(Json id) {
  // The callback holds `this`, so the host must outlive every Reply it hands out.
  return Reply([this, id = std::move(id)](Outcome outcome) {
    Json line = Json::object();
    line["id"] = id;
    line["ok"] = outcome.ok();
    if (outcome.ok()) {
      line["value"] = outcome.value();
    } else {
      line["error"] = outcome.error();
    }
    write(line);
  });
}

void TestHost::handle_line(std::string_view text) {
  // Blank lines get no reply at all.
  if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
  Json request;
  try {
    request = parse_json(text);
  } catch (const JsonDepthError& error) {
    // The id cannot be read from a request that is too deep, so the reply carries a null id.
    reply_for(nullptr).reject(std::string("invalid request: ") + error.what());
    return;
  } catch (const JsonSyntaxError&) {
  }
  // A syntax error leaves request null, so it is answered here as not an object.
  if (!request.is_object()) {
    reply_for(nullptr).reject("invalid request: not a JSON object");
    return;
  }
  if (auto name = repeated_request_key(request)) {
    reply_for(nullptr).reject("invalid request: \"" + *name + "\" stands twice");
    return;
  }
  // A request without an id is still answered, with a null id.
  Json id = request.contains("id") ? request["id"] : Json(nullptr);
  Reply reply = reply_for(id);
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    reply.reject("invalid request: \"cmd\" must be a string");
    return;
  }
  std::string command = cmd->get<std::string>();
  // Missing args are treated as an empty object, so commands that take no arguments can omit them.
  Json args = request.contains("args") ? std::move(request["args"]) : Json::object();

  // The benchmarks' cost counters (null unless the host was started with
  // them); not a command of the program.
  if (command == "test:counters") {
    reply.resolve(test_counters());
    return;
  }
  if (command.starts_with("plugin:")) {
    // handle returns false for plugin commands the bridge does not serve, such as window
    // operations.
    if (!bridge_.handle(command, std::move(args), reply)) {
      reply.reject(command + " is not available in the test host: it has no window");
    }
    return;
  }
  Invocation invocation{command, std::move(args), app_, std::move(reply)};
  // command_table returns false for an unknown name, and the reply is rejected with the standard
  // not-found text.
  if (!command_table(invocation)) invocation.reply.reject(command_not_found_text(command));
}

void TestHost::finish() {
  shutdown_async_runtime();
  bridge_.close_all();
}

}  // namespace norvel
