/*
 * Keeps the page's event listeners in one flat list and decides who receives an event. listen
 * appends an entry under a fresh id, and unlisten erases by id and event name together. recipients
 * filters by exact event name and by target, in registration order. dispatch_script turns one
 * delivery into a call into the page.
 */
#include "shell/events.h"

#include <algorithm>

namespace norvel::shell {

std::optional<EventTarget> EventTarget::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return std::nullopt;
  // Kind names match case by case, so "any" is malformed.
  if (*kind == "Any") return EventTarget::any();
  if (*kind == "Window") {
    auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return std::nullopt;
    return EventTarget::window(label->get<std::string>());
  }
  return std::nullopt;
}

std::uint64_t EventHub::listen(std::string event, EventTarget target, std::int64_t handler) {
  // The counter only grows, and clear leaves it alone, so an id stays unique for the hub's whole
  // life.
  std::uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
  return std::erase_if(listeners_,
                       [&](const Listener& l) { return l.id == id && l.event == event; }) > 0;
}

std::vector<Delivery> EventHub::recipients(std::string_view event, const EventTarget* to) const {
  std::vector<Delivery> out;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    // A null or kAny target reaches every listener of the event. A window target reaches kAny
    // listeners and those whose label is equal.
    bool reached = to == nullptr || to->kind == EventTarget::Kind::kAny ||
                   l.target.kind == EventTarget::Kind::kAny || l.target.label == to->label;
    if (reached) out.push_back({l.handler, l.id});
  }
  return out;
}

bool EventHub::has_listener(std::string_view event, std::string_view window_label) const {
  // Builds the same window target that a send to this window uses, so the answer matches what that
  // send would reach.
  EventTarget target = EventTarget::window(std::string(window_label));
  return !recipients(event, &target).empty();
}

std::string dispatch_script(const Delivery& to, std::string_view event, const Json& payload) {
  Json message = {{"event", event}, {"id", to.listener_id}, {"payload", payload}};
  // JSON text is a JavaScript expression (U+2028 and U+2029 included, since
  // ES2019), so the payload cannot end the call; the handler is an integer.
  return "window.__norvelIpc && window.__norvelIpc.dispatch(" + std::to_string(to.handler) + ", " +
         to_json_text(message) + ");";
}

}  // namespace norvel::shell
