/*
 * Carries out the window operations the page may request on a GTK window, converting between the
 * bridge's physical pixels and GTK's application pixels with the window's or monitor's integer
 * scale factor. run_window_op dispatches on the operation name. It reads arguments with int_arg
 * and answers with JSON built by ok, or throws through fail. The helpers for position, size and
 * monitors multiply GTK values by the scale. resize_edge and resize_cursor_name map a pointer in
 * the resize band to an edge and a cursor name.
 */
#include "shell/window_ops.h"

#include <limits>

namespace norvel::shell {

namespace {

using json = Json;

// The reply value, null when an operation has nothing to return.
json ok(json value = nullptr) {
  return value;
}
// Returns nothing: the text becomes the call's error.
json fail(std::string text) {
  // Throwing here is what lets callers write "return fail(...)" in a function that must return
  // json.
  throw CommandError(std::move(text));
}

int scale_of(GtkWindow* window) {
  // At least 1, so the divisions in set_size and to_app_pixels never divide by zero.
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

// Nothing when the key is missing, is not an integer (3.5 or "3" is refused) or lies outside the
// range of int.
std::optional<int> int_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      return static_cast<int>(v);
    }
  }
  return std::nullopt;
}

// Scales a GTK rectangle into physical pixels; with scale 2, x 100 and width 800 become 200 and
// 1600.
json rect_json(const GdkRectangle& r, int scale) {
  return {{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
          {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
}

// Uses the monitor's own scale, not the window's. name is null when GDK knows no model, and an
// absent monitor gives a null reply.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry, workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const char* model = gdk_monitor_get_model(monitor);
  // Built once so its position and size can be lifted to the top level beside workArea.
  json m = rect_json(geometry, scale);
  return {{"name", model ? json(model) : json(nullptr)},
          {"scaleFactor", scale},
          {"position", m["position"]},
          {"size", m["size"]},
          {"workArea", rect_json(workarea, scale)}};
}

GdkDisplay* display_of(GtkWindow* window) {
  return gtk_widget_get_display(GTK_WIDGET(window));
}

}  // namespace

std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height, int border) {
  // With width 100 and border 5, x below 5 is the left band and x from 95 on is the right band; y
  // works the same with height.
  bool left = x < border, right = x >= width - border;
  bool top = y < border, bottom = y >= height - border;
  // Corners are tested before sides, so a point in both bands resizes diagonally.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char* resize_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  // Also reached for any edge value the switch does not list.
  return "default";
}

json outer_position(GtkWindow* window) {
  int scale = scale_of(window);
  int x = 0, y = 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no GdkWindow, and an unmapped one has no place on screen to ask
  // about.
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    // Asks the X server, so a move that was just requested is not reported
    // from a stale cache.
    gdk_window_get_root_origin(gdk, &x, &y);
  } else {
    // Not on screen: the position the window will be mapped at.
    gtk_window_get_position(window, &x, &y);
  }
  // Application pixels times the window's scale, as the bridge expects.
  return {{"x", x * scale}, {"y", y * scale}};
}

json outer_size(GtkWindow* window) {
  int scale = scale_of(window);
  int width = 0, height = 0;
  // GTK's size of the window, scaled into physical pixels.
  gtk_window_get_size(window, &width, &height);
  return {{"width", width * scale}, {"height", height * scale}};
}

json run_window_op(GtkWindow* window, std::string_view op, const json& args,
                   const std::optional<PointerPress>& last_press) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Computed once; every conversion in this call uses the same factor.
  int scale = scale_of(window);

  if (op == "is_minimized") {
    // False when the window is not realized, since there is no state to read.
    bool iconified = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    return ok(iconified);
  }
  if (op == "outer_position") return ok(outer_position(window));
  if (op == "outer_size") return ok(outer_size(window));
  if (op == "scale_factor") return ok(scale);
  if (op == "set_position") {
    auto x = int_arg(args, "x"), y = int_arg(args, "y");
    if (!x || !y) return fail("窗口位置参数无效");
    // Floor division keeps negative coordinates on other monitors right: -3 at scale 2 becomes -2
    // and not -1.
    gtk_window_move(window, to_app_pixels(*x, scale), to_app_pixels(*y, scale));
    return ok();
  }
  if (op == "set_size") {
    auto w = int_arg(args, "width"), h = int_arg(args, "height");
    // Zero or negative sizes are refused, as are missing or non-integer ones.
    if (!w || !h || *w <= 0 || *h <= 0) return fail("窗口尺寸参数无效");
    // The minimum size hints clamp what is asked for here.
    gtk_window_resize(window, std::max(1, *w / scale), std::max(1, *h / scale));
    return ok();
  }
  if (op == "available_monitors") {
    json list = json::array();
    GdkDisplay* display = display_of(window);
    // One entry per monitor in GDK's order; an entry is null if GDK returns no monitor for an
    // index.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return ok(list);
  }
  if (op == "primary_monitor")
    return ok(monitor_json(gdk_display_get_primary_monitor(display_of(window))));
  if (op == "current_monitor") {
    // Without a GdkWindow there is no monitor to find, so the reply is null rather than an error.
    if (!gdk) return ok(nullptr);
    return ok(monitor_json(gdk_display_get_monitor_at_window(display_of(window), gdk)));
  }
  if (op == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("无法读取指针位置");
    int x = 0, y = 0;
    // GDK's pointer position in application pixels, scaled by the window's factor and not by the
    // monitor's.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return ok(json{{"x", x * scale}, {"y", y * scale}});
  }
  if (op == "set_always_on_top") {
    auto value = args.find("value");
    // Only a JSON boolean is accepted; 1 or "true" fail.
    if (value == args.end() || !value->is_boolean()) return fail("置顶参数无效");
    gtk_window_set_keep_above(window, value->get<bool>());
    return ok();
  }
  if (op == "minimize") {
    gtk_window_iconify(window);
    return ok();
  }
  if (op == "hide") {
    gtk_widget_hide(widget);
    return ok();
  }
  if (op == "close") {
    // Delivered as a close request: the delete-event decides.
    gtk_window_close(window);
    return ok();
  }
  if (op == "destroy") {
    gtk_widget_destroy(widget);
    return ok();
  }
  if (op == "start_dragging") {
    // A move drag needs the button, root position and time of a real press. Without one recorded
    // there is nothing to start from.
    if (!last_press) return fail("没有可用于拖动窗口的按键");
    // The root coordinates are truncated to whole pixels for GTK.
    gtk_window_begin_move_drag(window, static_cast<gint>(last_press->button),
                               static_cast<gint>(last_press->x_root),
                               static_cast<gint>(last_press->y_root), last_press->time);
    return ok();
  }
  if (op == "internal_toggle_maximize") {
    // A window that is not resizable is neither maximized nor restored, yet the call still
    // succeeds.
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return ok();
  }
  // Every name not matched above ends here, with the unknown operation named in the error.
  return fail("本程序未提供此操作：plugin:window|" + std::string(op));
}

}  // namespace norvel::shell
