// Listeners that the page registered for events from the native side, and
// the script that hands one event to one listener in the page.
//
// The page registers a listener with "plugin:event|listen" under a handler
// number of its own; delivering an event means evaluating
// window.__norvelIpc.dispatch(handler, {event, id, payload}) in the page.
// Listeners belong to the page that registered them: a new page load starts
// with none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"

namespace norvel::shell {

struct EventTarget {
  enum class Kind { kAny, kWindow };
  Kind kind = Kind::kAny;
  std::string label;  // the window's label for kWindow

  static EventTarget any() { return {}; }
  static EventTarget window(std::string label) { return {Kind::kWindow, std::move(label)}; }

  // Reads {kind: "Any"} or {kind: "Window", label}; nothing when malformed.
  static std::optional<EventTarget> from_json(const Json& value);
};

struct Delivery {
  std::int64_t handler;
  std::uint64_t listener_id;
};

class EventHub {
 public:
  // Registers a listener and returns its id (ids start at 1 and are never reused).
  std::uint64_t listen(std::string event, EventTarget target, std::int64_t handler);
  // Removes the listener; false when there was none of that event and id.
  bool unlisten(std::string_view event, std::uint64_t id);
  void clear() { listeners_.clear(); }

  // Who receives an event sent to every listener (to == nullptr) or to one
  // target. A window target reaches the listeners of that window and those
  // that listen to any target.
  std::vector<Delivery> recipients(std::string_view event, const EventTarget* to) const;

  // Whether anyone would receive the event when it is sent to this window.
  bool has_listener(std::string_view event, std::string_view window_label) const;

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    EventTarget target;
    std::int64_t handler;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

// The script that delivers one event to one listener in the page.
std::string dispatch_script(const Delivery& to, std::string_view event, const Json& payload);

}  // namespace norvel::shell
