// The start-up benchmark's baseline: the least a GTK 3 + WebKitGTK 4.1
// program does to show a page. One window of the program's size, one web
// view, one tiny page and its script from a custom scheme, and the window
// shown once that script has run. It writes the same timeline marks as the
// program's probes ("norvel-startup <monotonic ns> <mark>" on standard error),
// so the benchmark reads both alike.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void mark(const char* what) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "norvel-startup %lld %s\n",
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, what);
  std::fflush(stderr);
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<script type=\"module\" src=\"/main.js\"></script></head>"
    "<body><p>bare</p></body></html>";
constexpr char kScript[] = "window.webkit.messageHandlers.ready.postMessage(0);";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  bool script = path && std::strcmp(path, "/main.js") == 0;
  mark(script ? "script request" : "page request");
  const char* body = script ? kScript : kPage;
  GInputStream* stream =
      g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(body)),
                                   script ? "text/javascript" : "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing to configure: the mark stands where the program has built its
  // configuration, before GTK starts.
  mark("configuration");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 520);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer window) {
                     mark("script parsed");
                     gtk_widget_show(GTK_WIDGET(window));
                   }),
                   window);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     mark("shown");
                     return FALSE;
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  mark("window");
  gtk_main();
  return 0;
}
