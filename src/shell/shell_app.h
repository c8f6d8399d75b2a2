// The running program behind the shell's App handle: the window "main" with
// its web view, the services, the page's messages and events. Its parts
// live in files of their own: main_window.cpp, message_routing.cpp,
// automation.cpp; shell.cpp runs it.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/events.h"
#include "shell/main_thread.h"
#include "shell/presenter.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "shell/window_ops.h"

namespace norvel::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kWindowMoved = "window://moved";
inline constexpr std::string_view kWindowResized = "window://resized";
inline constexpr std::string_view kWindowCloseRequested = "window://close-requested";

// One object serves as both the App handle and the WindowRequests that presenter_ drives, so the
// Presenter's requests become this object's GTK calls on window_ and view_.
class AppImpl final : public App, public WindowRequests {
 public:
  // presenter_ only stores a reference to *this here, so handing over the object before its
  // construction has finished is enough.
  AppImpl(config::AppContext context, ShellOptions options, CommandHandler command_handler)
      : context_(std::move(context)),
        options_(std::move(options)),
        command_handler_(std::move(command_handler)),
        presenter_(*this) {}

  // App
  const config::AppContext& context() const override { return context_; }
  Presenter& presenter() override { return presenter_; }
  // init runs before the service is stored; if it throws, unwinding destroys the service, and
  // neither plugins_ nor services_ keeps it.
  void add_service(std::unique_ptr<Service> service) override {
    service->init(*this);
    // plugins_ holds a pointer that does not own its object; services_ owns the service for the
    // rest of the run. A second plugin with the same name replaces the first in plugins_, while
    // both stay in services_.
    if (auto* plugin = dynamic_cast<PluginService*>(service.get())) {
      plugins_[std::string(plugin->plugin_name())] = plugin;
    }
    services_.push_back(std::move(service));
  }
  void create_tray(TrayDefinition tray) override;
  const std::vector<std::string>& args() const override { return options_.args; }
  void send_to_channel(std::uint64_t channel, Json message) override;

  // WindowRequests
  bool has_main_window() override { return window_ != nullptr; }
  // Goes through main_window(), so it throws CommandError when window_ is null; Presenter's
  // restore swallows that, while show_ready_window lets it through.
  void unminimize() override { gtk_window_deiconify(main_window()); }
  void show() override { gtk_widget_show(GTK_WIDGET(main_window())); }
  // GDK_CURRENT_TIME stands in for the time of a user event, since restores do not always come
  // from one.
  void focus() override { gtk_window_present_with_time(main_window(), GDK_CURRENT_TIME); }
  void emit(std::string_view event) override {
    // Checks view_ rather than window_, because the event is delivered to the page in the view.
    if (!view_) throw CommandError(std::string(kMissingMainWindow));
    deliver(event, nullptr, nullptr);
  }
  void post_show() override {
    // window_ is read inside the posted task on the main thread, so a window destroyed between the
    // post and the run is skipped instead of shown.
    on_main_thread([this] {
      if (window_) gtk_widget_show(GTK_WIDGET(window_));
    });
  }

  // Never returns: the process exits after the event loop ends or when the start fails.
  [[noreturn]] void run(std::vector<std::unique_ptr<Service>> services, SetupHook setup);

 private:
  void create_main_window();
  // The window "main"; throws CommandError when it is gone.
  GtkWindow* main_window() const {
    if (!window_) throw CommandError(std::string(kMissingMainWindow));
    return window_;
  }
#ifdef NORVEL_AUTOMATION
  // Lets WebDriver drive the view (test builds only).
  void allow_automation(WebKitWebContext* web_context);
#endif
  // Registers the page's message handler: every call of the page arrives
  // through it.
  void install_message_handler(WebKitUserContentManager* content);
  void deliver(std::string_view event, const EventTarget* to, const Json& payload);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void call_plugin(std::string_view plugin, std::string_view op, const Json& args, Reply reply);
  void call_window_op(std::string_view op, const Json& args, Reply reply);
  void call_event_op(std::string_view op, const Json& args, Reply reply);
  void on_configure();
  std::optional<GdkWindowEdge> edge_at(double x, double y) const;
  gboolean on_view_press(GdkEventButton* event);
  gboolean on_view_motion(GdkEventMotion* event);

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  config::AppContext context_;
  ShellOptions options_;
  CommandHandler command_handler_;
  Presenter presenter_;
  std::vector<std::unique_ptr<Service>> services_;
  // std::less<> is a transparent comparator, so a lookup by std::string_view needs no temporary
  // std::string.
  std::map<std::string, PluginService*, std::less<>> plugins_;
  EventHub events_;

  // Null until create_main_window runs; has_main_window and main_window() read it.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<PointerPress> last_press_;
  std::optional<Json> last_position_, last_size_;
  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace norvel::shell
