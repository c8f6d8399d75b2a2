/*
 * Decides where a page's invocation goes from its name, window label and origin. It also builds
 * the refusal text and classifies a page URL as own or remote by its prefix.
 */
#include "shell/bridge.h"

namespace norvel::shell {

Route route_invocation(std::string_view name, std::string_view window_label,
                       config::PageOrigin origin) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) {
    // The grant table holds no own commands, so a remote page is refused here.
    if (origin == config::PageOrigin::kOwn) return {Route::Kind::kOwnCommand, {}, {}};
    return {Route::Kind::kRefused, {}, {}};
  }
  if (!config::check_grant(name, window_label, origin)) return {Route::Kind::kRefused, {}, {}};
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  // For example, "plugin:sql|execute" gives plugin "sql" and op "execute". Both are views into
  // name, so name must outlive the Route.
  return {Route::Kind::kPlugin, rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string refusal_text(std::string_view name) {
  return "不允许调用 " + std::string(name);
}

config::PageOrigin origin_of(std::string_view url) {
  if (url.starts_with(kOwnOrigin)) {
    std::string_view rest = url.substr(kOwnOrigin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
      return config::PageOrigin::kOwn;
    }
  }
  return config::PageOrigin::kRemote;
}

}  // namespace norvel::shell
