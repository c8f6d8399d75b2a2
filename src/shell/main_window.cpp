// The window "main": a frameless GTK window holding the web view, the
// events its moves and resizes send to the page, and the navigation rule that
// keeps the view on the program's own pages.
#include <filesystem>
#include <string>

#include "core/app_data_dir.h"

#include "core/gobject_ptr.h"
#include "core/json_text.h"
#include "core/startup_marks.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/drag_region.h"
#include "shell/shell_app.h"

namespace norvel::shell {

namespace {

// The web view keeps its storage beside the program's data. When no data
// folder can be named, nothing the program keeps lasts beyond this run, and
// neither does the view's storage. What the view keeps, and its cache,
// holds the user's data as the program's own files do, so both folders are
// made the user's alone before WebKit writes to them.
GObjectPtr<WebKitWebsiteDataManager> website_data(const std::string& identifier) {
  std::filesystem::path data;
  try {
    data = resolve_app_data_dir();
  } catch (const std::exception&) {
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  std::filesystem::path storage = data / "webview";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
  secure_private_tree(storage);
  secure_private_tree(cache);
  return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (cache / "webview").c_str(),
      nullptr));
}

GdkPixbuf* pixbuf_of(const config::RgbaImage& image) {
  auto* copy = static_cast<guchar*>(g_memdup2(image.pixels.data(), image.pixels.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4,
      [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
}

#ifdef NORVEL_STARTUP_MARKS
// The page's own marks of the timeline ("script-start" when its script
// begins to run, "board-drawn" when the first loaded board is drawn), read
// from its performance timeline once the board was drawn and written as
// start-up marks on the monotonic clock.
constexpr char kPageMarksScript[] = R"js(
const deadline = performance.now() + 15000;
while (!performance.getEntriesByName('board-drawn').length && performance.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 25));
}
return JSON.stringify({
  origin: performance.timeOrigin,
  marks: performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]),
});
)js";

void write_page_marks(WebKitWebView* view) {
  webkit_web_view_call_async_javascript_function(
      view, kPageMarksScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr));
        if (!value || !jsc_value_is_string(value.get())) return;
        GCharPtr text(jsc_value_to_string(value.get()));
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        long long offset =
            monotonic_ns() - (static_cast<long long>(wall.tv_sec) * 1000000000LL + wall.tv_nsec);
        try {
          Json page = parse_json(text.get());
          double origin = page.at("origin").get<double>();
          for (const Json& mark : page.at("marks")) {
            double at_ms = origin + mark.at(1).get<double>();
            startup_mark(mark.at(0).get<std::string>(),
                         static_cast<long long>(at_ms * 1e6) + offset);
          }
        } catch (const std::exception&) {
        }
      },
      nullptr);
}
#endif

}  // namespace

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
  Json position = outer_position(window_);
  Json size = outer_size(window_);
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

void AppImpl::create_main_window() {
  const config::WindowDefinition& def = context_.config.window;
  const std::string& identifier = context_.config.identifier;

  GObjectPtr<WebKitWebsiteDataManager> data = website_data(identifier);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data.get());
  register_asset_scheme(web_context, context_);
#ifdef NORVEL_AUTOMATION
  const bool automation = options_.automation;
  if (automation) allow_automation(web_context);
#else
  constexpr bool automation = false;
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_message_handler(content);
  add_drag_region_script(content);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                   content, "is-controlled-by-automation", automation, nullptr));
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
#ifdef NORVEL_STARTUP_MARKS
  if (startup_marks_on()) {
    g_signal_connect(window_, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer view) -> gboolean {
                       static bool first = true;
                       if (!first) return FALSE;
                       first = false;
                       startup_mark("shown");
                       write_page_marks(WEBKIT_WEB_VIEW(view));
                       return FALSE;
                     }),
                     view_);
  }
#endif
  // WebDriver ends its session by closing the view.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);

  // Under WebDriver the driver decides what the view loads first.
  if (!automation) {
    std::string url = std::string(kOwnOrigin) + "/" + def.url;
    webkit_web_view_load_uri(view_, url.c_str());
  }
  startup_mark("window");
}

}  // namespace norvel::shell
