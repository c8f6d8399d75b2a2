// The program's start: the application context built on its own thread, the
// set-up hook and the answers to a second launch and to the tray.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "core/reply.h"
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
// default window icon, tray icon. The first failing step's text is returned.
std::optional<std::string> setup_app(shell::App& app,
                                     std::chrono::milliseconds delayed_show = kDelayedShow);

void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Hands one invocation of an own command to the command table, with the
// running program as its application handle.
void run_command(shell::App& app, std::string name, Json args, Reply reply);

}  // namespace norvel
