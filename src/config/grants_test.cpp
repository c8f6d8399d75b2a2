/*
 * Tests check_grant and command_grants. A table of rows drives check_grant with a name, a window
 * label and an origin: it covers granted and refused operations, near-miss spellings, other
 * windows and remote pages. A second test counts the grant list per plugin, and a third names the
 * window operations the page calls and requires each one to be granted.
 */
#include "config/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace norvel::config {
namespace {

// One row of the table: the three inputs of the call and the expected answer.
struct GrantCase {
  std::string_view name;
  std::string_view window;
  PageOrigin origin;
  bool allowed;
};

TEST(CheckGrant, AllowsExactlyTheGrantedNamesForOwnPagesInMain) {
  // download_and_install is refused even though download and install are each granted, which shows
  // that whole names are matched and not their parts; show and set_focus are refused for the own
  // page as well.
  const GrantCase cases[] = {
      {"plugin:window|set_size", "main", PageOrigin::kOwn, true},
      {"plugin:window|show", "main", PageOrigin::kOwn, false},
      {"plugin:window|unminimize", "main", PageOrigin::kOwn, false},
      {"plugin:window|set_focus", "main", PageOrigin::kOwn, false},
      {"plugin:updater|download_and_install", "main", PageOrigin::kOwn, false},
      {"plugin:updater|download", "main", PageOrigin::kOwn, true},
      {"plugin:updater|install", "main", PageOrigin::kOwn, true},
      {"plugin:sql|execute", "main", PageOrigin::kOwn, true},
      {"plugin:event|emit_to", "main", PageOrigin::kOwn, true},
      // Letter case, trailing text and unknown plugins are all just "not granted".
      {"plugin:Window|set_size", "main", PageOrigin::kOwn, false},
      {"plugin:window|set_size ", "main", PageOrigin::kOwn, false},
      {"plugin:window|set_size|x", "main", PageOrigin::kOwn, false},
      {"plugin:nope|anything", "main", PageOrigin::kOwn, false},
      {"show_ready_window", "main", PageOrigin::kOwn, false},
      {"", "main", PageOrigin::kOwn, false},
      // Another window or a remote page gets nothing.
      {"plugin:window|set_size", "other", PageOrigin::kOwn, false},
      {"plugin:window|set_size", "Main", PageOrigin::kOwn, false},
      {"plugin:window|set_size", "main", PageOrigin::kRemote, false},
  };
  // Each failure prints the name and the window, so the failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(check_grant(c.name, c.window, c.origin), c.allowed) << c.name << " from " << c.window;
  }
}

// The plugin is the text between the seven characters of "plugin:" and the first bar. The expected
// counts add up to 8+4+5+22+8+1+4+12+3+4+36 = 107, the size asserted first.
TEST(CommandGrants, HoldsTheOneHundredAndSevenOperationsByPlugin) {
  auto grants = command_grants();
  ASSERT_EQ(grants.size(), 107u);
  std::map<std::string, int> per_plugin;
  for (std::string_view name : grants) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // A name without a bar stops the test here, before it is counted.
    auto bar = name.find('|');
    ASSERT_NE(bar, std::string_view::npos) << name;
    per_plugin[std::string(name.substr(7, bar - 7))]++;
  }
  std::map<std::string, int> expected = {
      {"app", 8}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},    {"resources", 1},
      {"sql", 4}, {"tray", 12}, {"updater", 3}, {"webview", 4}, {"window", 36},
  };
  EXPECT_EQ(per_plugin, expected);
}

// A list kept by hand of the window operations the page calls; taking any of them out of the grant
// table fails this test for the own page in "main".
TEST(CommandGrants, GrantsEveryWindowOperationThePageCalls) {
  for (std::string_view op :
       {"is_minimized", "outer_position", "outer_size", "scale_factor", "set_position", "set_size",
        "current_monitor", "primary_monitor", "available_monitors", "cursor_position",
        "set_always_on_top", "minimize", "hide", "close", "destroy", "start_dragging",
        "internal_toggle_maximize"}) {
    EXPECT_TRUE(check_grant("plugin:window|" + std::string(op), "main", PageOrigin::kOwn)) << op;
  }
}

}  // namespace
}  // namespace norvel::config
