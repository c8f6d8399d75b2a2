#include "shell/shell.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <thread>

#include "shell/events.h"
#include "core/gobject_ptr.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/window_ops.h"

namespace norvel::shell {

namespace {

using json = Json;

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kMessageHandler = "norvel";
constexpr std::string_view kWindowMoved = "window://moved";
constexpr std::string_view kWindowResized = "window://resized";
constexpr std::string_view kWindowCloseRequested = "window://close-requested";
constexpr std::string_view kUpdatesUnavailable = "此版本尚不支持在线更新";
constexpr std::string_view kUnknownResource = "资源不存在";

// The page's drag service: a primary press on an element that itself carries
// data-kivo-drag-region and then a move moves the window; a double press
// toggles maximise. The move starts only once the pointer moves: on X11 the
// window manager takes the pointer for the move, and a move started on the
// press would swallow the second press of a double press.
constexpr const char kDragRegionScript[] = R"js(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvel;
  if (!handler) return;
  const call = (op) => handler.postMessage({ cmd: 'plugin:window|' + op, args: { label: 'main' } }).catch(() => {});
  let pressed = null;
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    pressed = null;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-kivo-drag-region')) return;
    event.preventDefault();
    if (event.detail >= 2) call('internal_toggle_maximize');
    else pressed = { x: event.screenX, y: event.screenY };
  }, true);
  window.addEventListener('mousemove', (event) => {
    if (!pressed || (event.buttons & 1) === 0) return;
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
    pressed = null;
    call('start_dragging');
  }, true);
  window.addEventListener('mouseup', () => { pressed = null; }, true);
})();
)js";

// Turns the reply of the norvel handler, which the shell sends as JSON text
// (see webkit_reply), back into its value before the caller sees it, so that
// postMessage resolves with the value as docs/bridge.md describes. Installed
// into every frame before any of the page's scripts; the prototype is the
// one place that outlives the handler object's wrapper. The program
// registers no other handler, so every reply of this prototype is ours.
constexpr const char kReplyDecodeScript[] = R"js(
(() => {
  if (typeof UserMessageHandler !== 'function') return;
  const proto = UserMessageHandler.prototype;
  const post = proto.postMessage;
  const parse = JSON.parse;
  const decode = (reply) => (typeof reply === 'string' ? parse(reply) : reply);
  proto.postMessage = function postMessage(message) {
    return post.call(this, message).then(decode);
  };
})();
)js";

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

// Runs fn on the main thread: at once when called there, else from the loop.
void on_main_thread(std::function<void()> fn) {
  auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

// The answer to one script message, handed to WebKit on the main thread.
//
// A value crosses as its JSON text in one string, which kReplyDecodeScript
// parses in the page. WebKit copies a string between its processes in one
// piece, whereas an object it converts value by value on both sides: 0.3 s
// for the 8,000 rows of a board's subtasks.
Reply webkit_reply(WebKitScriptMessageReply* raw, JSCContext* js) {
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(raw);
  auto* context = JSC_CONTEXT(g_object_ref(js));
  // Reply calls its sink exactly once (an unanswered channel answers when it
  // is destroyed), so the references are released exactly once.
  return Reply([reply, context](Outcome outcome) {
    // The text is made on the answering thread (often an SQL worker), so the
    // main loop only hands it over.
    bool ok = outcome.ok();
    std::string text = ok ? to_json_text(outcome.value()) : outcome.error();
    on_main_thread([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // JSON text holds no NUL byte: a NUL in a string is written \u0000.
        GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

std::string app_data_dir(const std::string& identifier) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/" + identifier;
  return std::string(g_get_home_dir()) + "/.local/share/" + identifier;
}

std::string app_cache_dir(const std::string& identifier) {
  return std::string(g_get_user_cache_dir()) + "/" + identifier;
}

GdkPixbuf* pixbuf_of(const config::RgbaImage& image) {
  auto* copy = static_cast<guchar*>(g_memdup2(image.pixels.data(), image.pixels.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4,
      [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

class AppImpl;

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(
      std::function<void(App&, std::vector<std::string>, std::string)> callback)
      : callback_(std::move(callback)) {}

  std::optional<std::string> init(App& app) override {
    try {
      instance_ = SingleInstance::acquire(instance_folder(app.context().config.identifier));
      if (!instance_->primary()) {
        char* cwd = g_get_current_dir();
        Handover handover{app.args(), cwd};
        g_free(cwd);
        // Whether or not the running instance took it, this launch ends here.
        instance_->forward(handover);
        std::fflush(nullptr);
        _exit(0);
      }
      instance_->serve(
          [this, &app](Handover h) { callback_(app, std::move(h.args), std::move(h.cwd)); });
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

 private:
  std::function<void(App&, std::vector<std::string>, std::string)> callback_;
  std::unique_ptr<SingleInstance> instance_;
};

class UpdaterService final : public PluginService {
 public:
  std::optional<std::string> init(App&) override { return std::nullopt; }
  std::string_view plugin_name() const override { return "updater"; }
  void call(std::string_view, const json&, Reply reply) override {
    // Never a pretended success: until updates exist the page learns so.
    reply.reject(std::string(kUpdatesUnavailable));
  }
};

class AppImpl final : public App, public WindowRequests {
 public:
  AppImpl(config::AppContext context, ShellOptions options, CommandHandler command_handler)
      : context_(std::move(context)),
        options_(std::move(options)),
        command_handler_(std::move(command_handler)),
        presenter_(*this) {}

  // App
  const config::AppContext& context() const override { return context_; }
  Presenter& presenter() override { return presenter_; }
  std::optional<std::string> add_service(std::unique_ptr<Service> service) override {
    if (auto error = service->init(*this)) return error;
    if (auto* plugin = dynamic_cast<PluginService*>(service.get())) {
      plugins_[std::string(plugin->plugin_name())] = plugin;
    }
    services_.push_back(std::move(service));
    return std::nullopt;
  }
  std::optional<std::string> create_tray(TrayDefinition tray) override;
  const std::vector<std::string>& args() const override { return options_.args; }

  // WindowRequests
  bool has_main_window() override { return window_ != nullptr; }
  std::optional<std::string> unminimize() override {
    if (!window_) return std::string(kMissingMainWindow);
    gtk_window_deiconify(window_);
    return std::nullopt;
  }
  std::optional<std::string> show() override {
    if (!window_) return std::string(kMissingMainWindow);
    gtk_widget_show(GTK_WIDGET(window_));
    return std::nullopt;
  }
  std::optional<std::string> focus() override {
    if (!window_) return std::string(kMissingMainWindow);
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return std::nullopt;
  }
  std::optional<std::string> emit(std::string_view event) override {
    if (!view_) return std::string(kMissingMainWindow);
    deliver(event, nullptr, nullptr);
    return std::nullopt;
  }
  void post_show() override {
    on_main_thread([this] {
      if (window_) gtk_widget_show(GTK_WIDGET(window_));
    });
  }

  [[noreturn]] void run(std::vector<std::unique_ptr<Service>> services, SetupHook setup);

 private:
  void create_main_window();
  void deliver(std::string_view event, const EventTarget* to, const json& payload);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void call_plugin(std::string_view plugin, std::string_view op, const json& args, Reply reply);
  void call_window_op(std::string_view op, const json& args, Reply reply);
  void call_event_op(std::string_view op, const json& args, Reply reply);
  void serve_asset(WebKitURISchemeRequest* request);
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
  std::map<std::string, PluginService*, std::less<>> plugins_;
  EventHub events_;

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<PointerPress> last_press_;
  std::optional<json> last_position_, last_size_;
  std::unique_ptr<TrayIcon> tray_;
};

void AppImpl::deliver(std::string_view event, const EventTarget* to, const json& payload) {
  if (!view_) return;
  for (const Delivery& d : events_.recipients(event, to)) {
    std::string script = dispatch_script(d, event, payload);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean AppImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<AppImpl*>(self)->on_message(value, reply);
  return TRUE;
}

void AppImpl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  Reply reply = webkit_reply(raw_reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  json message = text ? json::parse(text.get(), nullptr, false) : json();
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    reply.reject("调用格式无效");
    return;
  }
  std::string name = cmd->get<std::string>();
  json args = message.contains("args") ? message["args"] : json::object();
  if (args.is_null()) args = json::object();

  // The message carries no origin of its own: the page shown in the view is
  // the sender, and navigation never leaves the program's origin.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  config::PageOrigin origin = origin_of(uri ? uri : "");
  Route route = route_invocation(name, kMainLabel, origin);
  switch (route.kind) {
    case Route::Kind::kRefused:
      reply.reject(refusal_text(name));
      return;
    case Route::Kind::kOwnCommand:
      if (command_handler_) {
        command_handler_(*this, std::move(name), std::move(args), std::move(reply));
      } else {
        reply.reject("command " + name + " not found");
      }
      return;
    case Route::Kind::kPlugin:
      call_plugin(route.plugin, route.op, args, std::move(reply));
      return;
  }
}

void AppImpl::call_plugin(std::string_view plugin, std::string_view op, const json& args,
                          Reply reply) {
  if (plugin == "window") return call_window_op(op, args, std::move(reply));
  if (plugin == "event") return call_event_op(op, args, std::move(reply));
  if (plugin == "resources") {
    // Nothing hands out resources yet, so no id can be released.
    return reply.reject(std::string(kUnknownResource));
  }
  if (auto it = plugins_.find(plugin); it != plugins_.end()) {
    return it->second->call(op, args, std::move(reply));
  }
  reply.reject("本程序未提供此操作：plugin:" + std::string(plugin) + "|" + std::string(op));
}

void AppImpl::call_window_op(std::string_view op, const json& args, Reply reply) {
  auto label = args.find("label");
  if (label == args.end() || !label->is_string() || *label != kMainLabel) {
    return reply.reject("找不到窗口：" + (label == args.end() ? std::string() : label->dump()));
  }
  if (!window_) return reply.reject(std::string(kMissingMainWindow));
  WindowOpResult result = run_window_op(window_, op, args, last_press_);
  if (result.ok) {
    reply.resolve(std::move(result.value));
  } else {
    reply.reject(std::move(result.error));
  }
}

void AppImpl::call_event_op(std::string_view op, const json& args, Reply reply) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  auto event = text("event");
  if (!event) return reply.reject("事件名称无效");
  json payload = args.contains("payload") ? args["payload"] : json();

  if (op == "listen") {
    auto target = EventTarget::from_json(args.value("target", json()));
    auto handler = args.find("handler");
    if (!target || handler == args.end() || !handler->is_number_integer()) {
      return reply.reject("事件监听参数无效");
    }
    return reply.resolve(events_.listen(*event, *target, handler->get<std::int64_t>()));
  }
  if (op == "unlisten") {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return reply.reject("事件监听编号无效");
    events_.unlisten(*event, id->get<std::uint64_t>());
    return reply.resolve(nullptr);
  }
  if (op == "emit") {
    deliver(*event, nullptr, payload);
    return reply.resolve(nullptr);
  }
  if (op == "emit_to") {
    auto target = EventTarget::from_json(args.value("target", json()));
    if (!target) return reply.reject("事件目标无效");
    deliver(*event, &*target, payload);
    return reply.resolve(nullptr);
  }
  reply.reject("本程序未提供此操作：plugin:event|" + std::string(op));
}

void AppImpl::serve_asset(WebKitURISchemeRequest* request) {
  auto fail = [&](const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only norvel://localhost is the program's origin.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = uri && g_uri_get_host(uri) &&
                  std::string_view(g_uri_get_host(uri)) == "localhost" && g_uri_get_port(uri) == -1;
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (!own_host) return fail("unknown host");

  const config::AssetTable& assets = context_.assets;
  auto key = assets.resolve(path);
  if (!key) return fail("not found");
  std::optional<std::string> body;
  try {
    body = assets.get(*key);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  const config::EmbeddedAsset* asset = assets.find(*key);

  auto* bytes = g_bytes_new(body->data(), body->size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  // Every reply carries the policy, the page served for an unknown path
  // included, so no document of ours can ever load without it.
  std::string policy = config::page_policy(context_.config.csp, assets.script_hashes(*key));
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean AppImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // The bridge answers whatever page the view shows, so the view only ever
  // shows the program's own pages; other links go nowhere.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      origin_of(uri) == config::PageOrigin::kOwn) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void AppImpl::on_configure() {
  if (!window_) return;
  json position = outer_position(window_);
  json size = outer_size(window_);
  EventTarget main = EventTarget::window(std::string(kMainLabel));
  if (last_position_ != position) {
    last_position_ = position;
    deliver(kWindowMoved, &main, position);
  }
  if (last_size_ != size) {
    last_size_ = size;
    deliver(kWindowResized, &main, size);
  }
}

// The window has no frame of its own, so its outermost pixels act as the
// frame's resize borders.
std::optional<GdkWindowEdge> AppImpl::edge_at(double x, double y) const {
  if (!window_ || !gtk_window_get_resizable(window_) || gtk_window_is_maximized(window_)) {
    return std::nullopt;
  }
  return resize_edge(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
                     gtk_widget_get_allocated_height(GTK_WIDGET(view_)), kResizeBorder);
}

gboolean AppImpl::on_view_press(GdkEventButton* event) {
  last_press_ = PointerPress(event->button, event->x_root, event->y_root, event->time);
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  auto edge = edge_at(event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(window_, *edge, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  return TRUE;
}

gboolean AppImpl::on_view_motion(GdkEventMotion* event) {
  auto edge = edge_at(event->x, event->y);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!edge || !gdk || (event->state & GDK_BUTTON1_MASK)) return FALSE;
  // The page does not see the pointer on the border, so its cursor does not
  // replace the resize cursor.
  GObjectPtr<GdkCursor> cursor(
      gdk_cursor_new_from_name(gdk_window_get_display(gdk), resize_cursor_name(*edge)));
  gdk_window_set_cursor(gdk, cursor.get());
  return TRUE;
}

void AppImpl::create_main_window() {
  const config::WindowDefinition& def = context_.config.window;
  const std::string& identifier = context_.config.identifier;

  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (app_data_dir(identifier) + "/webview").c_str(),
      "base-cache-directory", (app_cache_dir(identifier) + "/webview").c_str(), nullptr));
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<AppImpl*>(self)->serve_asset(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* app = static_cast<AppImpl*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, g_get_prgname());
          const auto& p = app->context_.package;
          webkit_application_info_set_version(info, p.major, p.minor, p.patch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                             return static_cast<AppImpl*>(self)->view_;
                           }),
                           self);
        }),
        this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::norvel",
                   G_CALLBACK(&AppImpl::on_script_message), this);
  WebKitUserScript* decode =
      webkit_user_script_new(kReplyDecodeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, decode);
  webkit_user_script_unref(decode);
  WebKitUserScript* drag =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, drag);
  webkit_user_script_unref(drag);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                   content, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_default_size(window_, def.width, def.height);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, def.decorations);
  gtk_window_set_resizable(window_, def.resizable);
  gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
  gtk_window_set_keep_above(window_, def.always_on_top);
  gtk_window_set_accept_focus(window_, def.focus);
  if (context_.default_window_icon) {
    GObjectPtr<GdkPixbuf> icon(pixbuf_of(*context_.default_window_icon));
    gtk_window_set_icon(window_, icon.get());
  }
  if (def.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Realised but not mapped: monitors and positions can be read before the
  // first show.
  gtk_widget_realize(widget);

  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* app = static_cast<AppImpl*>(self);
                     // While the page listens for close requests it decides.
                     if (!app->events_.has_listener(kWindowCloseRequested, kMainLabel))
                       return FALSE;
                     EventTarget main = EventTarget::window(std::string(kMainLabel));
                     app->deliver(kWindowCloseRequested, &main, nullptr);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<AppImpl*>(self);
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(window_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<AppImpl*>(self)->on_configure();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     return static_cast<AppImpl*>(self)->on_view_press(event);
                   }),
                   this);
  g_signal_connect(view_, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer self) -> gboolean {
                     return static_cast<AppImpl*>(self)->on_view_motion(event);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppImpl::on_decide_policy), this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new page starts without the listeners of the last one.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<AppImpl*>(self)->events_.clear();
                   }),
                   this);
  // WebDriver ends its session by closing the view.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

  // Under WebDriver the driver decides what the view loads first.
  if (!options_.automation) {
    std::string url = std::string(kOwnOrigin) + "/" + def.url;
    webkit_web_view_load_uri(view_, url.c_str());
  }
}

std::optional<std::string> AppImpl::create_tray(TrayDefinition tray) {
  if (tray_) return std::string("托盘图标已存在");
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
  return std::nullopt;
}

void AppImpl::run(std::vector<std::unique_ptr<Service>> services, SetupHook setup) {
  paint_on_cpu();
  for (auto& service : services) {
    if (auto error = add_service(std::move(service))) stop("error while running Norvel: " + *error);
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
          if (auto error = first->setup(*first->app)) {
            stop("Failed to setup app: setup hook failed: " + *error);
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

}  // namespace

std::unique_ptr<Service> single_instance_service(
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance) {
  return std::make_unique<SingleInstanceService>(std::move(on_second_instance));
}

std::unique_ptr<Service> updater_service() {
  return std::make_unique<UpdaterService>();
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
