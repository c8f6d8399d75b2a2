/*
 * Tests how the event hub matches by name and target, how unlisten and clear treat ids, how event
 * targets are parsed, and the exact script that carries one delivery.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

namespace norvel::shell {
namespace {

// Reduces deliveries to their handler numbers, so order and membership compare as one vector.
std::vector<std::int64_t> handlers(const std::vector<Delivery>& deliveries) {
  std::vector<std::int64_t> out;
  for (const auto& d : deliveries) out.push_back(d.handler);
  return out;
}

TEST(EventHub, DeliversByEventNameAndTarget) {
  EventHub hub;
  hub.listen("reopen-requested", EventTarget::any(), 1);
  hub.listen("reopen-requested", EventTarget::window("main"), 2);
  hub.listen("reopen-requested", EventTarget::window("other"), 3);
  hub.listen("window://moved", EventTarget::window("main"), 4);

  EventTarget main = EventTarget::window("main");
  EventTarget any = EventTarget::any();
  // Sending to nullptr or to an any target reaches all three listeners. A main target reaches the
  // any listener (1) and main's (2) but not other's (3).
  EXPECT_EQ(handlers(hub.recipients("reopen-requested", nullptr)),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(handlers(hub.recipients("reopen-requested", &any)),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(handlers(hub.recipients("reopen-requested", &main)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(handlers(hub.recipients("window://moved", &main)), (std::vector<std::int64_t>{4}));
  // Event names match case by case.
  EXPECT_TRUE(hub.recipients("Reopen-Requested", nullptr).empty());
}

TEST(EventHub, UnlistenRemovesOnlyThatListener) {
  EventHub hub;
  auto first = hub.listen("window://close-requested", EventTarget::window("main"), 7);
  auto second = hub.listen("window://close-requested", EventTarget::window("main"), 8);
  EXPECT_NE(first, second);
  // unlisten needs both the event name and the id to match; a wrong name leaves the listener in
  // place.
  EXPECT_FALSE(hub.unlisten("other-event", first));
  EXPECT_TRUE(hub.unlisten("window://close-requested", first));
  // Removing the same id a second time reports false.
  EXPECT_FALSE(hub.unlisten("window://close-requested", first));
  EXPECT_TRUE(hub.has_listener("window://close-requested", "main"));
  EXPECT_TRUE(hub.unlisten("window://close-requested", second));
  EXPECT_FALSE(hub.has_listener("window://close-requested", "main"));
  // Ids are not reused after a clear, so a stale unlisten cannot hit a new listener.
  hub.clear();
  EXPECT_GT(hub.listen("x", EventTarget::any(), 1), second);
}

TEST(EventTarget, ReadsTheTwoKinds) {
  using json = Json;
  EXPECT_EQ(EventTarget::from_json(json{{"kind", "Any"}})->kind, EventTarget::Kind::kAny);
  auto window = EventTarget::from_json(json{{"kind", "Window"}, {"label", "main"}});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label, "main");
  // Each bad input fails a different check: not an object, a bare string, Window without a label,
  // a lowercase kind, and a label that is not a string.
  for (const json& bad : {json(nullptr), json("Any"), json{{"kind", "Window"}},
                          json{{"kind", "any"}}, json{{"kind", "Window"}, {"label", 3}}}) {
    EXPECT_FALSE(EventTarget::from_json(bad)) << bad.dump();
  }
}

TEST(DispatchScript, CarriesThePayloadAsJson) {
  // Handler 5 is the first dispatch argument and listener id 9 goes inside the message. A null
  // payload is written as null.
  std::string script = dispatch_script({5, 9}, "tray-exit-requested", nullptr);
  EXPECT_EQ(script,
            "window.__norvelIpc && window.__norvelIpc.dispatch(5, "
            R"({"event":"tray-exit-requested","id":9,"payload":null});)");
  // Text that could end the script or the string stays inside the JSON text.
  std::string tricky = dispatch_script({1, 1}, "e", "\"); alert(1); (\"</script>");
  // The quotes are written escaped in the JSON text, so the page receives the whole payload as one
  // string.
  EXPECT_NE(tricky.find(R"("payload":"\"); alert(1); (\"</script>")"), std::string::npos);
}

}  // namespace
}  // namespace norvel::shell
