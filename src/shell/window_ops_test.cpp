/*
 * Checks resize_edge and to_app_pixels against tables of cases, streaming each failing input
 * alongside its expectation.
 */
#include "shell/window_ops.h"

#include <gtest/gtest.h>

namespace norvel::shell {
namespace {

TEST(ResizeEdge, TheOutlineResizesAndTheInsideDoesNot) {
  struct Case {
    double x, y;
    // Empty when the point lies inside the band; the 4.9 and 514.9 cases show the band's inner
    // limit is exclusive at 5 pixels.
    std::optional<GdkWindowEdge> edge;
  };
  // A 540 x 520 window with a 5-pixel band.
  const Case cases[] = {
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},   {539, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {0, 519, GDK_WINDOW_EDGE_SOUTH_WEST}, {539, 519, GDK_WINDOW_EDGE_SOUTH_EAST},
      {200, 0, GDK_WINDOW_EDGE_NORTH},      {200, 4.9, GDK_WINDOW_EDGE_NORTH},
      {200, 515, GDK_WINDOW_EDGE_SOUTH},    {0, 200, GDK_WINDOW_EDGE_WEST},
      {535, 200, GDK_WINDOW_EDGE_EAST},     {5, 5, std::nullopt},
      {534.9, 514.9, std::nullopt},         {270, 260, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge(c.x, c.y, 540, 520, kResizeBorder), c.edge) << c.x << "," << c.y;
  }
}

TEST(ToAppPixels, FloorsForEveryScale) {
  // Division floors toward negative infinity rather than truncating: -1 / 2 gives -1 and -5 / 2
  // gives -3, while 101 / 2 gives 50.
  const std::tuple<int, int, int> cases[] = {{101, 1, 101}, {101, 2, 50}, {-1, 2, -1},
                                             {-4, 2, -2},   {-5, 2, -3},  {0, 3, 0}};
  for (const auto& [physical, scale, app] : cases) {
    EXPECT_EQ(to_app_pixels(physical, scale), app) << physical << "/" << scale;
  }
}

}  // namespace
}  // namespace norvel::shell
