#include "shell/shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "shell/shell_app.h"

namespace norvel::shell {

namespace {

// Has WebKit paint the page's layers on the CPU instead of through GL. The
// layers are still composited through GL, so the translucent window keeps
// repainting correctly (WebKit's mode without compositing leaves stale
// pixels and a panel that grows opaque there). What goes is the GL painting
// threads of the web process, each with its own GL context and shader
// memory: about 55 MB of the web process under Mesa's software renderer,
// and the board draws no slower. The web processes inherit the variable;
// a value the environment already gives is kept ("0" paints through GL).
// Called while no other thread runs: setenv is unsafe beside getenv.
void paint_on_cpu() {
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace

void AppImpl::create_tray(TrayDefinition tray) {
  if (tray_) throw std::runtime_error("托盘图标已存在");
  StatusNotifierItem::Definition item{.id = context_.config.identifier,
                                      .title = context_.config.product_name,
                                      .tooltip = tray.tooltip,
                                      .icon = std::move(tray.icon),
                                      .menu_on_left_click = tray.menu_on_left_click,
                                      .menu = std::move(tray.menu)};
  auto on_icon = [this, handler = std::move(tray.on_icon_event)](const TrayIconEvent& event) {
    if (handler) handler(*this, event);
  };
  auto on_menu = [this, handler = std::move(tray.on_menu_event)](std::string_view id) {
    if (handler) handler(*this, id);
  };
  // Without a session bus or a tray host the program runs on without a
  // visible icon.
  tray_ = std::make_unique<TrayIcon>(std::move(item), std::move(on_icon), std::move(on_menu));
}

void AppImpl::run(std::vector<std::unique_ptr<Service>> services, SetupHook setup) {
  paint_on_cpu();
  for (auto& service : services) {
    try {
      add_service(std::move(service));
    } catch (const std::exception& e) {
      stop(std::string("error while running Norvel: ") + e.what());
    }
  }
  // Under Wayland a window can neither place itself nor read the pointer;
  // XWayland serves there.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    stop("error while running Norvel: cannot open the X display");
  }
  struct First {
    AppImpl* app;
    SetupHook setup;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* first = static_cast<First*>(data);
        first->app->create_main_window();
        if (first->setup) {
          try {
            first->setup(*first->app);
          } catch (const std::exception& e) {
            stop(std::string("Failed to setup app: setup hook failed: ") + e.what());
          }
        }
        return G_SOURCE_REMOVE;
      },
      std::make_unique<First>(First{this, std::move(setup)}).release(),
      [](gpointer data) { std::unique_ptr<First>(static_cast<First*>(data)); });
  gtk_main();

  // The window is gone: services close what they hold (the SQL bridge its
  // databases), then the process ends.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->shutdown();
  std::fflush(nullptr);
  _exit(0);
}

void stop(const std::string& message) {
  std::cerr << message << std::endl;
  std::fflush(nullptr);
  _exit(101);
}

ShellBuilder& ShellBuilder::command_handler(CommandHandler h) {
  command_handler_ = std::move(h);
  return *this;
}
ShellBuilder& ShellBuilder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}
ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::options(ShellOptions options) {
  options_ = std::move(options);
  return *this;
}

void ShellBuilder::run(config::AppContext context) {
  // Lives until the process ends: run() never returns.
  AppImpl app(std::move(context), std::move(options_), std::move(command_handler_));
  app.run(std::move(services_), std::move(setup_));
}

}  // namespace norvel::shell
