// The program's start: the application context built on its own thread, the
// set-up hook and the answers to a second launch and to the tray.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "core/reply.h"
#include "db/migrate.h"
#include "shell/shell.h"

namespace norvel {

// How long the window may stay hidden waiting for the page's ready report.
inline constexpr std::chrono::milliseconds kDelayedShow{8000};

inline constexpr std::string_view kMissingTrayIcon = "缺少托盘图标";

// Builds the context on a thread named "generated kivo context creation"
// (as much of it as the system keeps) with an 8 MiB stack and waits for it.
// Stops the process with 101 when the thread cannot start or the build fails.
config::AppContext build_context_on_thread(config::AssetTable assets);

// The set-up hook: updater service, delayed-show thread, tray menu, the
// default window icon, tray icon. The first failing step throws its text.
void setup_app(shell::App& app, std::chrono::milliseconds delayed_show = kDelayedShow);

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// The SQL bridge as a service of the shell ("plugin:sql|..."), with the
// migration list bound to "sqlite:notes.db". It opens nothing until the page
// loads a database, and closes every open database when the program ends.
std::unique_ptr<shell::Service> sql_bridge_service(std::vector<db::Migration> migrations);

// Hands one invocation of an own command to the command table, with the
// running program as its application handle.
void run_command(shell::App& app, std::string name, Json args, Reply reply);

}  // namespace norvel
