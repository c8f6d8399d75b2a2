/*
 * Checks how a page's call is routed before its arguments are read, the text of a refusal, and
 * which page URLs count as the program's own origin.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace norvel::shell {
namespace {

using config::PageOrigin;

TEST(RouteInvocation, DecidesBeforeAnyArgumentIsRead) {
  struct Case {
    std::string_view name;
    std::string_view window;
    PageOrigin origin;
    Route::Kind kind;
  };
  // Each case checks only the route kind. A plain command is refused only to a remote page and
  // ignores the window label. A plugin call passes only when the op is allowed, the window is main
  // and the origin is own.
  const Case cases[] = {
      {"show_ready_window", "main", PageOrigin::kOwn, Route::Kind::kOwnCommand},
      // Unknown plain names still go to the command table, which answers them.
      {"no_such_command", "main", PageOrigin::kOwn, Route::Kind::kOwnCommand},
      {"show_ready_window", "main", PageOrigin::kRemote, Route::Kind::kRefused},
      {"show_ready_window", "other", PageOrigin::kOwn, Route::Kind::kOwnCommand},
      {"plugin:window|set_size", "main", PageOrigin::kOwn, Route::Kind::kPlugin},
      {"plugin:window|set_size", "other", PageOrigin::kOwn, Route::Kind::kRefused},
      {"plugin:window|set_size", "main", PageOrigin::kRemote, Route::Kind::kRefused},
      {"plugin:window|show", "main", PageOrigin::kOwn, Route::Kind::kRefused},
      {"plugin:nope|op", "main", PageOrigin::kOwn, Route::Kind::kRefused},
      {"plugin:", "main", PageOrigin::kOwn, Route::Kind::kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_invocation(c.name, c.window, c.origin).kind, c.kind) << c.name;
  }
  // A plugin route also splits the name at "plugin:" and "|", so "plugin:sql|execute" gives plugin
  // sql and op execute.
  Route sql = route_invocation("plugin:sql|execute", "main", PageOrigin::kOwn);
  EXPECT_EQ(sql.plugin, "sql");
  EXPECT_EQ(sql.op, "execute");
}

TEST(RouteInvocation, RefusalNamesTheCall) {
  // The refusal text ends with the full invocation name as it was given.
  EXPECT_EQ(refusal_text("plugin:window|show"), "不允许调用 plugin:window|show");
}

TEST(OriginOf, OnlyTheProgramsOwnOriginIsOwn) {
  // Only the host localhost under the norvel scheme, with no port, counts as own. A longer host
  // that starts with localhost, any port, another scheme, about:blank and the empty URL are all
  // remote.
  const std::pair<std::string_view, PageOrigin> cases[] = {
      {"norvel://localhost/index.html", PageOrigin::kOwn},
      {"norvel://localhost", PageOrigin::kOwn},
      {"norvel://localhost/?x#y", PageOrigin::kOwn},
      {"norvel://localhost.evil.example/index.html", PageOrigin::kRemote},
      {"norvel://localhost:8080/index.html", PageOrigin::kRemote},
      {"norvel://other/index.html", PageOrigin::kRemote},
      {"https://localhost/index.html", PageOrigin::kRemote},
      {"about:blank", PageOrigin::kRemote},
      {"", PageOrigin::kRemote},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

}  // namespace
}  // namespace norvel::shell
