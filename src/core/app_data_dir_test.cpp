#include "core/app_data_dir.h"

#include <gtest/gtest.h>

#include "core/reply.h"

namespace norvel {
namespace {

TEST(AppDataDir, FollowsTheXdgDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/local.tavlo.prototype"},
      {nullptr, "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"", "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"relative/data", "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"/data", nullptr, "/data/local.tavlo.prototype"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_xdg_app_data_dir(c.xdg, c.home), c.folder);
  }
}

TEST(AppDataDir, FailsWithoutAnyAbsoluteFolder) {
  EXPECT_THROW(resolve_xdg_app_data_dir(nullptr, nullptr), CommandError);
  EXPECT_THROW(resolve_xdg_app_data_dir("data", "home"), CommandError);
}

}  // namespace
}  // namespace norvel
