/*
 * Tests the tray's status-notifier item against a private message bus that each test starts. The
 * item, a host and a fake watcher talk over separate connections. The item answers on this same
 * thread, so every call is made asynchronously and the default main context is spun until the
 * reply arrives. The tests cover registration with watchers that exist before or appear after the
 * item, the properties hosts read, how host clicks and menu events reach the handlers, the
 * exported dbusmenu layout, the RGBA-to-ARGB pixel conversion, and startup when no session bus can
 * be reached.
 */
#include "shell/tray.h"

#include "core/gobject_ptr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace norvel::shell {
namespace {

using namespace std::chrono_literals;

// Releases a GVariant reference when the owning pointer goes away, so replies and unwrapped
// property values need no manual unref in the tests.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until pred holds; false after the timeout.
template <typename Pred>
bool spin_until(Pred pred, std::chrono::milliseconds timeout = 60s) {
  // The predicate is checked before the deadline, so a predicate that already holds returns true
  // even with a zero timeout.
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, so the deadline is checked between events. When nothing was
    // dispatched, it sleeps 1 ms instead of spinning hot.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// One method call, answered while the main context runs (the item answers
// from the same thread).
struct CallOutcome {
  // Null when the call failed. In that case error holds the bus error's message; it stays empty on
  // success.
  VariantPtr value;
  std::string error;
};

// parameters is a floating GVariant that the call consumes. The outcome is filled in by the reply
// callback while spin_until runs the loop.
CallOutcome call(GDBusConnection* bus, const std::string& destination, std::string_view path,
                 const char* interface, const char* method, GVariant* parameters) {
  struct Pending {
    bool done = false;
    CallOutcome outcome;
  } pending;
  // The 5000 ms call timeout is far below spin_until's 60 s default. A call that gets no answer
  // therefore ends in the callback with a timeout error rather than in the spin giving up.
  g_dbus_connection_call(
      bus, destination.c_str(), std::string(path).c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (value) {
          p->outcome.value.reset(value);
        } else {
          p->outcome.error = error->message;
          g_error_free(error);
        }
        p->done = true;
      },
      &pending);
  // This is an EXPECT and not an ASSERT because gtest's ASSERT macros only work in functions
  // returning void. On a timeout the caller gets an empty outcome.
  EXPECT_TRUE(spin_until([&] { return pending.done; })) << method;
  return std::move(pending.outcome);
}

// Properties.Get answers with a one-element tuple holding a variant. Unwrapping it with "(v)"
// yields a new reference that the returned pointer owns. It returns null, after a failed
// expectation, when the call failed.
VariantPtr property(GDBusConnection* bus, const std::string& destination, const char* name) {
  CallOutcome out =
      call(bus, destination, kStatusNotifierItemPath, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  EXPECT_EQ(out.error, "") << name;
  if (!out.value) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(out.value.get(), "(v)", &inner);
  return VariantPtr(inner);
}

// A null value prints as the empty string, so a failed read compares unequal to any expected text.
// Types are not annotated except where GLib needs it to stay unambiguous, as in "@av []" for an
// empty child list.
std::string text_of(const VariantPtr& v) {
  if (!v) return "";
  GCharPtr text(g_variant_print(v.get(), FALSE));
  return text.get();
}

// A status-notifier watcher, as a tray host runs one: it records who
// registered which item.
class FakeWatcher {
 public:
  // Registers the watcher object first and then takes the watcher's well-known name. It waits
  // until the name is owned, so an item that looks for the name finds an object ready to answer.
  explicit FakeWatcher(GDBusConnection* bus) : bus_(bus) {
    // Parsed once and shared by every FakeWatcher; each instance registers its own object from the
    // same interface info.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
                <method name="RegisterStatusNotifierItem">
                  <arg name="service" type="s" direction="in"/>
                </method>
              </interface></node>)xml",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const char* service = nullptr;
          // "&s" borrows the string from parameters. It is copied into the recorded pair before
          // the invocation is answered.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeWatcher*>(self)->registrations.emplace_back(sender, service);
          // An empty reply, because the method returns nothing.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
          static_cast<FakeWatcher*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(spin_until([this] { return owned_; }));
  }
  // Giving up the name lets a later watcher take it, which
  // RegistersWithEachWatcherThatAppearsLater relies on. Unregistering the object keeps the vtable
  // from reaching this object after it is gone.
  ~FakeWatcher() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
  }

  std::vector<std::pair<std::string, std::string>> registrations;  // (sender, service)

 private:
  GDBusConnection* bus_;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

// The item, a host and a watcher each on a connection of their own to a
// private bus.
class TrayOnBus : public ::testing::Test {
 protected:
  // G_TEST_DBUS_NONE starts a private bus daemon for this test alone. The item talks over
  // item_bus_, while hosts and watchers use host_bus_.
  void SetUp() override {
    dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus_);
    item_bus_ = connect();
    host_bus_ = connect();
  }
  // Both connections are closed before the daemon is brought down.
  void TearDown() override {
    for (GDBusConnection* bus : {item_bus_, host_bus_}) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_test_dbus_down(dbus_);
    g_object_unref(dbus_);
  }

  GDBusConnection* connect() {
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection say Hello to the daemon and get a unique name.
    // Name ownership and the sender check in the first test need that name.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(dbus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return bus;
  }

  // Two pixels of RGBA; the IconPixmap case below expects the same bytes with alpha moved to the
  // front of each pixel.
  static StatusNotifierItem::Definition definition() {
    // Two pixels, RGBA: opaque red and half-transparent blue.
    config::RgbaImage icon{2, 1, {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}};
    return {.id = "local.norvel.test",
            .title = "Norvel",
            .tooltip = "Norvel",
            .icon = icon,
            .menu_on_left_click = false,
            .menu = {{"show", "显示便笺"}, {"quit", "退出"}}};
  }

  StatusNotifierItem::Handlers recording() {
    // Each handler only appends to the fixture's vectors, so a test checks what reached the item's
    // handlers after a call returns.
    return {[this](const TrayIconEvent& e) { icon_events.push_back(e); },
            [this](std::string_view id) { menu_events.emplace_back(id); },
            [this](int x, int y) { menus_shown.emplace_back(x, y); }};
  }

  // The item's own name on the bus, once it has one.
  std::string attached(StatusNotifierItem& item) {
    item.attach(item_bus_);
    // The item has a name only after the bus grants it, so the main loop must run before service()
    // is read.
    EXPECT_TRUE(spin_until([&] { return !item.service().empty(); }));
    return item.service();
  }

  GTestDBus* dbus_ = nullptr;
  GDBusConnection* item_bus_ = nullptr;
  GDBusConnection* host_bus_ = nullptr;
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
  std::vector<std::pair<int, int>> menus_shown;
};

TEST_F(TrayOnBus, RegistersUnderItsOwnBusNameWithAWatcherAlreadyThere) {
  FakeWatcher watcher(host_bus_);
  StatusNotifierItem item(definition(), recording());
  item.attach(item_bus_);

  ASSERT_TRUE(spin_until([&] { return !watcher.registrations.empty(); }));
  const auto& [sender, service] = watcher.registrations[0];
  EXPECT_EQ(sender, g_dbus_connection_get_unique_name(item_bus_));
  EXPECT_EQ(service, item.service());
  // rfind with start position 0 matches only at the start, so this checks that the service begins
  // with the item prefix, the process id and a dash.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u)
      << service;
  // A host reaches the item under that name.
  EXPECT_EQ(text_of(property(host_bus_, service, "Id")), "'local.norvel.test'");
}

TEST_F(TrayOnBus, RegistersWithEachWatcherThatAppearsLater) {
  StatusNotifierItem item(definition(), recording());
  // No watcher exists yet, so nothing records a registration until one appears.
  std::string service = attached(item);  // no watcher yet: the item waits on the bus

  auto first = std::make_unique<FakeWatcher>(host_bus_);
  ASSERT_TRUE(spin_until([&] { return first->registrations.size() == 1; }));
  EXPECT_EQ(first->registrations[0].second, service);

  // The host restarts: its new watcher learns of the item as well.
  first.reset();
  FakeWatcher second(host_bus_);
  ASSERT_TRUE(spin_until([&] { return second.registrations.size() == 1; }));
  EXPECT_EQ(second.registrations[0].second, service);
}

TEST_F(TrayOnBus, HostsReadTheTipTitleIconAndMenuFromItsProperties) {
  StatusNotifierItem item(definition(), recording());
  std::string service = attached(item);

  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"Category", "'ApplicationStatus'"},
      {"Id", "'local.norvel.test'"},
      {"Title", "'Norvel'"},
      {"Status", "'Active'"},
      {"ToolTip", "('', [], 'Norvel', '')"},
      {"ItemIsMenu", "false"},
      {"Menu", "'/StatusNotifierItem/Menu'"},
      {"IconName", "''"},
      // ARGB in network byte order.
      {"IconPixmap", "[(2, 1, [0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]"},
  };
  for (const Case& c : cases) {
    // Each property is read through Properties.Get on the item path and compared as printed
    // GVariant text.
    EXPECT_EQ(text_of(property(host_bus_, service, c.name)), c.value) << c.name;
  }
}

TEST(TrayIconPixels, TurnRgbaIntoArgbAndRefuseAnImageThatDoesNotMatchItsSize) {
  // A 1x1 RGBA pixel {1, 2, 3, 4} becomes {4, 1, 2, 3}: alpha first, then red, green and blue.
  EXPECT_EQ(argb32_pixels({1, 1, {1, 2, 3, 4}}), (std::vector<std::uint8_t>{4, 1, 2, 3}));
  // A 2x2 image needs 16 bytes but has 4, so no pixels are returned. A 0x0 image yields nothing
  // either.
  EXPECT_TRUE(argb32_pixels({2, 2, {1, 2, 3, 4}}).empty());
  EXPECT_TRUE(argb32_pixels({0, 0, {}}).empty());
}

TEST_F(TrayOnBus, ClicksOfTheHostReachTheIconHandlerAndOnlyARightClickShowsTheMenu) {
  StatusNotifierItem item(definition(), recording());
  std::string service = attached(item);

  using B = TrayIconEvent::Button;
  struct Case {
    const char* method;
    // A function rather than a value, because each call consumes its floating parameters and needs
    // a fresh variant.
    GVariant* (*parameters)();
    std::optional<B> button;
    bool menu;
  } cases[] = {
      {"Activate", [] { return g_variant_new("(ii)", 30, 40); }, B::kLeft, false},
      {"SecondaryActivate", [] { return g_variant_new("(ii)", 30, 40); }, B::kMiddle, false},
      {"ContextMenu", [] { return g_variant_new("(ii)", 30, 40); }, B::kRight, true},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Cleared per case, so each case sees only what its own call produced.
    icon_events.clear();
    menus_shown.clear();
    CallOutcome out = call(host_bus_, service, kStatusNotifierItemPath,
                           "org.kde.StatusNotifierItem", c.method, c.parameters());
    EXPECT_EQ(out.error, "") << c.method;
    // Scroll has no button: the call must succeed without reaching the icon handler.
    if (c.button) {
      ASSERT_EQ(icon_events.size(), 1u) << c.method;
      EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::kClick);
      EXPECT_EQ(icon_events[0].state, TrayIconEvent::State::kUp);
      EXPECT_EQ(icon_events[0].button, *c.button) << c.method;
    } else {
      EXPECT_TRUE(icon_events.empty()) << c.method;
    }
    std::vector<std::pair<int, int>> shown;
    // Only ContextMenu asks the item to show its menu, and it does so at the coordinates the host
    // sent.
    if (c.menu) shown.emplace_back(30, 40);
    EXPECT_EQ(menus_shown, shown) << c.method;
  }
  EXPECT_TRUE(menu_events.empty());
}

TEST_F(TrayOnBus, TheMenuIsExportedWithItsTwoItemsAndReportsTheChosenOne) {
  StatusNotifierItem item(definition(), recording());
  std::string service = attached(item);
  auto menu = [&](const char* method, GVariant* parameters) {
    return call(host_bus_, service, kTrayMenuPath, "com.canonical.dbusmenu", method, parameters);
  };
  // An empty name list asks for every property; label asks for that one only.
  const char* none[] = {nullptr};
  const char* label[] = {"label", nullptr};

  // Parent 0 is the root; depth -1 means all levels. Items get ids 1 and 2 in menu order, and the
  // reply starts with the layout revision 1.
  CallOutcome layout = menu("GetLayout", g_variant_new("(ii^as)", 0, -1, none));
  EXPECT_EQ(text_of(layout.value),
            "(1, (0, {'children-display': <'submenu'>}, "
            "[<(1, {'label': <'显示便笺'>}, @av [])>, <(2, {'label': <'退出'>}, @av [])>]))");
  // Only the properties asked for; no children below the depth asked for.
  EXPECT_EQ(text_of(menu("GetLayout", g_variant_new("(ii^as)", 0, -1, label)).value),
            "(1, (0, {}, "
            "[<(1, {'label': <'显示便笺'>}, @av [])>, <(2, {'label': <'退出'>}, @av [])>]))");
  // Depth 0 returns the root alone, with no children.
  EXPECT_EQ(text_of(menu("GetLayout", g_variant_new("(ii^as)", 0, 0, none)).value),
            "(1, (0, {'children-display': <'submenu'>}, []))");
  EXPECT_EQ(text_of(menu("GetProperty", g_variant_new("(is)", 2, "label")).value), "(<'退出'>,)");
  EXPECT_EQ(text_of(menu("AboutToShow", g_variant_new("(i)", 0)).value), "(false,)");

  // Only a click chooses; unknown items are refused.
  menu("Event", g_variant_new("(isvu)", 2, "hovered", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(menu_events.empty());
  // Id 2 is the second menu item, so the menu handler gets its id "quit".
  menu("Event", g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_EQ(menu_events, (std::vector<std::string>{"quit"}));
  EXPECT_NE(menu("Event", g_variant_new("(isvu)", 9, "clicked", g_variant_new_int32(0), 0u)).error,
            "");
  EXPECT_NE(menu("GetLayout", g_variant_new("(ii^as)", 9, -1, none)).error, "");

  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&group, "(isvu)", 9, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&group, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
  // EventGroup dispatches the events it can and answers with the ids it could not: 9 is unknown,
  // while 1 still reaches the handler as "show".
  EXPECT_EQ(text_of(menu("EventGroup", g_variant_new("(a(isvu))", &group)).value), "([9],)");
  EXPECT_EQ(menu_events, (std::vector<std::string>{"quit", "show"}));
  EXPECT_TRUE(icon_events.empty());
}

TEST(TrayWithoutBus, TheItemStaysOffTheBusWithAWarningAndNothingElse) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  // Pointing the session bus address at a socket that does not exist makes reaching the bus fail.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvel-test-bus", 1);

  std::vector<std::string> warnings;
  // Collects the warnings of the "norvel" log domain instead of printing them, so the test can
  // count them.
  guint handler = g_log_set_handler(
      "norvel", G_LOG_LEVEL_WARNING,
      [](const char*, GLogLevelFlags, const char* message, gpointer out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(message);
      },
      &warnings);
  // An empty definition and no handlers are enough here, because the item never reaches a bus.
  StatusNotifierItem item({}, {});
  item.attach_to_session_bus();
  EXPECT_TRUE(spin_until([&] { return !warnings.empty(); }));
  ASSERT_EQ(warnings.size(), 1u);
  // Prefix check: the warning starts with the no-session-bus text and may carry the error after
  // it.
  EXPECT_EQ(warnings[0].rfind("tray icon: no session bus", 0), 0u) << warnings[0];
  EXPECT_EQ(item.service(), "");

  // An item gone while the bus is still being reached: the late answer
  // touches nothing of it.
  {
    // Destroyed before its bus request is answered.
    StatusNotifierItem gone({}, {});
    gone.attach_to_session_bus();
  }
  // A predicate that never holds only runs the loop for 100 ms, so a late answer for the destroyed
  // item can arrive. The test then expects no second warning from it.
  spin_until([] { return false; }, 100ms);
  EXPECT_EQ(warnings.size(), 1u);

  g_log_remove_handler("norvel", handler);
  // Restores the environment as it was before the test, unsetting the variable if it was not set.
  if (previous) {
    setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace norvel::shell
