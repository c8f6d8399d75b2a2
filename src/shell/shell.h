// Our web-view application shell over GTK 3 and WebKitGTK: it runs the
// program's one window "main" with the embedded page, the command bridge,
// events to the page, the tray icon and the single-instance service.
//
// Use: fill a ShellBuilder (command handler, services in order, plugins,
// set-up hook), then run it with the application context. run() never
// returns: the process ends with 0 when the window is gone and with 101 when
// the start fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/bridge.h"
#include "shell/presenter.h"
#include "shell/tray.h"

namespace norvel::shell {

class App;

struct TrayDefinition {
  config::RgbaImage icon;
  std::string tooltip;
  std::vector<TrayItem> menu;
  bool menu_on_left_click = false;
  std::function<void(App&, std::string_view item_id)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// A service of the running program. init runs when the shell is built, in
// the order the services were added, before any window exists; an exception
// from it stops the start with its text. shutdown runs after the window is
// gone, in the reverse order.
class Service {
 public:
  virtual ~Service() = default;
  virtual void init(App& app) = 0;
  virtual void shutdown() {}
};

// Single instance, keyed on the application identifier: a later launch hands
// its arguments and working directory to the running instance and ends the
// process with exit code 0 right here, before any window exists.
std::unique_ptr<Service> single_instance_service(
    std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance);

// A service that also serves one plugin's operations ("plugin:<name>|...").
class PluginService : public Service {
 public:
  virtual std::string_view plugin_name() const = 0;
  virtual void call(std::string_view op, const Json& args, Reply reply) = 0;
};

// The handle that commands, services and hooks get of the running program.
class App {
 public:
  virtual ~App() = default;
  virtual const config::AppContext& context() const = 0;
  virtual Presenter& presenter() = 0;
  // Adds a service to the running program and initialises it at once; what
  // its init throws reaches the caller, and the service is not added.
  virtual void add_service(std::unique_ptr<Service> service) = 0;
  // Builds the one tray icon, which the shell keeps for as long as the
  // program runs. Throws std::runtime_error when there is one already.
  virtual void create_tray(TrayDefinition tray) = 0;
  // The arguments the program was started with (they change nothing but
  // what a second launch hands over).
  virtual const std::vector<std::string>& args() const = 0;
  // Delivers one message of an ordered channel to the page, from any thread:
  // window.__norvelIpc.dispatch(channel, message) on the main thread.
  virtual void send_to_channel(std::uint64_t channel, Json message) = 0;
};

// Runs once the window exists; an exception from it stops the start with its
// text.
using SetupHook = std::function<void(App& app)>;

// Receives every invocation of the program's own commands from own pages.
using CommandHandler = std::function<void(App& app, std::string name, Json args, Reply reply)>;

struct ShellOptions {
#ifdef NORVEL_AUTOMATION
  // Lets WebKit's WebDriver control the view, which then loads what the
  // driver asks for instead of the start page. A shipped build has no such
  // control compiled in.
  bool automation = false;
#endif
  // Tells the page that the program takes updates (this system has a feed
  // and the build a key to verify packages with), so that it offers and runs
  // the update check. The updater, which knows feeds and keys, decides.
  bool update_feed = false;
  std::vector<std::string> args;
};

class ShellBuilder {
 public:
  ShellBuilder& command_handler(CommandHandler h);
  ShellBuilder& service(std::unique_ptr<Service> service);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& options(ShellOptions options);

  // Builds the shell and runs the event loop. Does not return.
  [[noreturn]] void run(config::AppContext context);

 private:
  CommandHandler command_handler_;
  std::vector<std::unique_ptr<Service>> services_;
  SetupHook setup_;
  ShellOptions options_;
};

// Ends the process after a failed start: the message to standard error,
// exit code 101, no clean-up of other threads.
[[noreturn]] void stop(const std::string& message);

}  // namespace norvel::shell
