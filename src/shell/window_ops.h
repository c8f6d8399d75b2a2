// The window operations the page may call ("plugin:window|<op>") on a GTK
// window. Positions and sizes cross the bridge in physical pixels, in screen
// coordinates spanning all monitors; GTK works in application pixels, which
// are physical pixels divided by the window's (integer) scale factor.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/reply.h"

namespace norvel::shell {

struct PointerPress {
  guint button = 0;
  gdouble x_root = 0, y_root = 0;
  guint32 time = 0;
};

// Runs one operation on window. The caller has checked the grant and the
// label. close and destroy only start what GTK then does (the delete-event
// and the destroy signal). Returns the reply; throws CommandError with the
// text of a failure, an unknown operation included.
Json run_window_op(GtkWindow* window, std::string_view op, const Json& args,
                   const std::optional<PointerPress>& last_press);

// The window's outer position and size in physical pixels.
Json outer_position(GtkWindow* window);
Json outer_size(GtkWindow* window);

// Width of the band along the window's outline that resizes the window.
inline constexpr int kResizeBorder = 5;

// The edge or corner of a width x height window that a pointer at (x, y)
// would resize, or nothing inside the band.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height, int border);

// The cursor name for resizing from an edge.
const char* resize_cursor_name(GdkWindowEdge edge);

// Floor division, for turning physical pixels into application pixels.
inline int to_app_pixels(int physical, int scale) {
  return physical >= 0 ? physical / scale : -((-physical + scale - 1) / scale);
}

}  // namespace norvel::shell
