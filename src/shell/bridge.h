// The command bridge between the page and the native side: the routing of
// one invocation. Every invocation is answered through a norvel::Reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/grants.h"
#include "core/reply.h"

namespace norvel::shell {

struct Route {
  enum class Kind { kOwnCommand, kPlugin, kRefused };
  Kind kind;
  std::string_view plugin;  // for kPlugin
  std::string_view op;      // for kPlugin
};

// Where an invocation goes, decided before any argument is read: own
// commands from own pages go to the command table unchecked; every
// "plugin:" name, and everything from another origin, must be granted.
Route route_invocation(std::string_view name, std::string_view window_label,
                       config::PageOrigin origin);

// The error text of a refused invocation.
std::string refusal_text(std::string_view name);

// Whether a page URL belongs to the program's own origin, norvel://localhost.
config::PageOrigin origin_of(std::string_view page_url);

inline constexpr std::string_view kScheme = "norvel";
inline constexpr std::string_view kOwnOrigin = "norvel://localhost";

}  // namespace norvel::shell
