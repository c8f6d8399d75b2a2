// The window has no frame of its own, so its outermost pixels act as the
// frame's resize borders: a press there starts the window manager's resize,
// and the pointer over them shows the resize cursor.
#include "core/gobject_ptr.h"
#include "shell/shell_app.h"

namespace norvel::shell {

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

}  // namespace norvel::shell
