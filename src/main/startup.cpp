/*
 * Implements the start-up hooks declared in startup.h. The application context is built on a
 * dedicated pthread with a large stack, which is joined before the context is returned. The SQL
 * bridge becomes a shell plugin service that turns each page operation into a prefixed bridge
 * operation. setup_app adds the updater services, starts two detached helper threads and then
 * builds the tray. run_command sends every own command through the command table with one shared
 * application handle.
 */
#include "main/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "account_space/account_token.h"
#include "core/startup_marks.h"
#include "core/thread_crypto.h"
#include "main/app_handle.h"
#include "main/command_table.h"
#include "sql_bridge/sql_bridge.h"
#include "updater/updater_service.h"

namespace norvel {

namespace {

// Stack size asked for the context thread. The stop message in build_context_on_thread quotes the
// same 8MiB, so change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Passed to the thread by pointer while it lives on build_context_on_thread's stack; this holds
// only because the caller joins before returning. An empty context after the join means the build
// failed.
struct ContextJob {
  config::AssetTable assets;
  std::optional<config::AppContext> context;
};

// Any exception, of any type, leaves the context empty instead of escaping the thread. The
// thread's crypto state is ended on both paths before the thread finishes.
void* context_thread_body(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(config::build_app_context(std::move(job->assets)));
  } catch (...) {
    job->context.reset();
  }
  end_thread_crypto_state();
  return nullptr;
}

// What the commands may ask of the running program.
class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(shell::App& app) : app_(app) {}
  void show_ready_window() override { app_.presenter().show_ready_window(); }

 private:
  shell::App& app_;
};

// The migrations wait in migrations_ until init moves them into the bridge. call needs init to
// have run, because bridge_ is created only there.
class SqlBridgeService final : public shell::PluginService {
 public:
  explicit SqlBridgeService(std::vector<db::Migration> migrations)
      : migrations_(std::move(migrations)) {}

  void init(shell::App&) override {
    // The bridge receives a function that resolves the data folder rather than a fixed path.
    bridge_ = std::make_unique<SqlBridge>([] { return resolve_app_data_dir(); });
    bridge_->bind_migrations("sqlite:notes.db", std::move(migrations_));
  }
  void shutdown() override {
    if (bridge_) bridge_->close_all();
  }
  std::string_view plugin_name() const override { return "sql"; }
  void call(std::string_view op, const Json& args, Reply reply) override {
    if (op == "load") startup_mark("first SQL load");
    // For op "load", the bridge is asked for kSqlOperationPrefix followed by "load"; every other
    // op gets the same prefix.
    std::string name = std::string(kSqlOperationPrefix) + std::string(op);
    bridge_->handle(name, args, reply);
  }

 private:
  std::vector<db::Migration> migrations_;
  std::unique_ptr<SqlBridge> bridge_;
};

}  // namespace

std::unique_ptr<shell::Service> sql_bridge_service(std::vector<db::Migration> migrations) {
  return std::make_unique<SqlBridgeService>(std::move(migrations));
}

// If setting the stack size fails, pthread_create is skipped and that error code goes into the
// stop message.
config::AppContext build_context_on_thread(config::AssetTable assets) {
  ContextJob job{std::move(assets), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, &context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    shell::stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  // Thread names hold 15 bytes here; the rest of the name is dropped.
  pthread_setname_np(thread, std::string("generated kivo context creation").substr(0, 15).c_str());
  pthread_join(thread, nullptr);
  // Leaves with _exit after flushing every stream, so no destructors or atexit handlers run.
  if (!job.context) {
    std::cerr << "the generated Kivo `Context` panicked during creation" << std::endl;
    std::fflush(nullptr);
    _exit(101);
  }
  return std::move(*job.context);
}

// Steps run in a fixed order: updater services, the delayed-show thread, the token warm-up thread,
// then the tray. The icon check comes before create_tray, so a missing icon throws before any tray
// is attempted.
void setup_app(shell::App& app, std::chrono::milliseconds delayed_show) {
  for (auto& service : updater::updater_services()) app.add_service(std::move(service));

  try {
    // The detached thread keeps a reference to the presenter, so the App must outlive the delay.
    std::thread([&presenter = app.presenter(), delayed_show] {
      presenter.startup_show_fallback(delayed_show);
    }).detach();
  } catch (const std::system_error& e) {
    shell::stop(std::string("failed to spawn thread: ") + e.what());
  }

  // The page asks for the stored token as soon as it starts, on the main
  // thread; reaching the credential store takes a bus connection and a
  // session, which are made meanwhile here. Without the thread the first
  // call makes them itself.
  try {
    std::thread(&warm_up_token_backend).detach();
  } catch (const std::system_error&) {
  }

  // The presenter's on_tray_menu_event receives these ids.
  std::vector<shell::TrayItem> menu = {{"show", "显示便笺"}, {"quit", "退出"}};
  const auto& icon = app.context().default_window_icon;
  if (!icon) throw std::runtime_error(std::string(kMissingTrayIcon));

  shell::TrayDefinition tray;
  tray.icon = *icon;
  tray.tooltip = "Norvel";
  tray.menu = std::move(menu);
  tray.menu_on_left_click = false;
  tray.on_menu_event = [](shell::App& app, std::string_view id) {
    app.presenter().on_tray_menu_event(id);
  };
  tray.on_icon_event = [](shell::App& app, const shell::TrayIconEvent& event) {
    app.presenter().on_tray_icon_event(event);
  };
  app.create_tray(std::move(tray));
}

void run_command(shell::App& app, std::string name, Json args, Reply reply) {
  // One handle for the life of the program; the shell's App outlives it.
  static const std::shared_ptr<AppHandle> handle = std::make_shared<ShellAppHandle>(app);
  Invocation invocation{std::move(name), std::move(args), handle, std::move(reply)};
  // A false result means no table entry took the name, and the reply is rejected with the
  // not-found text.
  if (!command_table(invocation)) {
    invocation.reply.reject(command_not_found_text(invocation.command));
  }
}

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd) {
  app.presenter().on_second_instance(args, cwd);
}

}  // namespace norvel
