/*
 * Puts a tray icon on the D-Bus session bus as a StatusNotifierItem with a one-level dbusmenu
 * menu, plus a GTK popup for hosts that ask the item to show its own context menu.
 * StatusNotifierItem gets a connection, either asynchronously or handed in through attach, exports
 * the item and menu objects described by the embedded introspection, and owns a bus name unique
 * per process and item. It then registers that name with each status-notifier watcher that
 * appears. Menu ids are 0 for the root and 1..n for the definition's entries in order.
 */
#include "shell/tray.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "core/gobject_ptr.h"

namespace norvel::shell {

namespace {

constexpr const char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr const char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr const char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char kLogDomain[] = "norvel";

// The layout never changes, so it keeps its first revision.
constexpr guint32 kMenuRevision = 1;

// GDBus checks incoming method arguments against these signatures before the vtables are called,
// so most handlers unpack parameters with fixed formats.
constexpr const char kIntrospection[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>
)xml";

const GDBusInterfaceInfo* interface_info(const char* name) {
  // Parsed once; the description lives as long as the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

// Copies each entry of an as array; the &s format only borrows the text from the variant, so the
// copies stay valid after the caller unrefs it.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// An empty list selects every property; otherwise the name must match one entry exactly.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
  if (names.empty()) return true;
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Names look like org.kde.StatusNotifierItem-<pid>-<n>, where the shared atomic counter gives each
// item of the process its own n; e.g. the second item made in process 4242 gets ...-4242-2.
std::string next_bus_name() {
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

}  // namespace

// Reorders each RGBA pixel into ARGB, the byte order of StatusNotifierItem pixmaps: R,G,B,A =
// 10,20,30,255 becomes 255,10,20,30. A width or height that is not positive, or a buffer that is
// not exactly width×height×4 bytes, gives an empty vector, which item_property sends as no pixmap.
std::vector<std::uint8_t> argb32_pixels(const config::RgbaImage& image) {
  std::vector<std::uint8_t> out;
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return out;
  }
  out.reserve(image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out.push_back(image.pixels[i + 3]);
    out.push_back(image.pixels[i]);
    out.push_back(image.pixels[i + 1]);
    out.push_back(image.pixels[i + 2]);
  }
  return out;
}

// What the item holds on its bus; released in the reverse order.
struct StatusNotifierItem::Bus {
  GDBusConnection* connection = nullptr;
  std::string name;
  guint item_object = 0;
  guint menu_object = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;

  // Ends the name ownership and the watch before unregistering the objects, and drops the
  // connection reference last because the unregister calls still use it.
  ~Bus() {
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (name_owner) g_bus_unown_name(name_owner);
    if (menu_object) g_dbus_connection_unregister_object(connection, menu_object);
    if (item_object) g_dbus_connection_unregister_object(connection, item_object);
    if (connection) g_object_unref(connection);
  }
};

StatusNotifierItem::StatusNotifierItem(Definition definition, Handlers handlers)
    : definition_(std::move(definition)),
      handlers_(std::move(handlers)),
      cancellable_(g_cancellable_new()) {}

StatusNotifierItem::~StatusNotifierItem() {
  // Pending bus calls end as cancelled and no longer touch this item.
  g_cancellable_cancel(cancellable_);
  // Resetting bus_ stops the name ownership and the watch, whose callbacks carry this, so none of
  // them run on a destroyed item; the cancellable is released only after.
  bus_.reset();
  g_object_unref(cancellable_);
}

// Asks for the session bus without blocking; on_bus runs later from the main loop. A failure other
// than cancellation is logged, and the item simply stays off the bus.
void StatusNotifierItem::attach_to_session_bus() {
  g_bus_get(
      G_BUS_TYPE_SESSION, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        if (!connection) {
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_log(kLogDomain, G_LOG_LEVEL_WARNING, "tray icon: no session bus: %s", error->message);
          }
          g_error_free(error);
          return;
        }
        static_cast<StatusNotifierItem*>(self)->on_bus(connection);
        g_object_unref(connection);
      },
      this);
}

void StatusNotifierItem::attach(GDBusConnection* connection) {
  on_bus(connection);
}

void StatusNotifierItem::on_bus(GDBusConnection* connection) {
  // Only the first connection counts: a second attach or a late session-bus reply does nothing
  // while bus_ exists.
  if (bus_) return;
  bus_ = std::make_unique<Bus>();
  bus_->connection = G_DBUS_CONNECTION(g_object_ref(connection));
  bus_->name = next_bus_name();

  // Both tables pass the item as user data to the method and property callbacks; the set_property
  // slot is null because every declared property is read-only.
  static const GDBusInterfaceVTable item_vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->call_item(method, parameters, invocation);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
         gpointer self) -> GVariant* {
        return static_cast<const StatusNotifierItem*>(self)->item_property(name);
      },
      nullptr,
      {}};
  static const GDBusInterfaceVTable menu_vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->call_menu(method, parameters, invocation);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
         gpointer self) -> GVariant* {
        return static_cast<const StatusNotifierItem*>(self)->menu_property(name);
      },
      nullptr,
      {}};

  GError* error = nullptr;
  // The menu object is only registered when the item object was, so a menu_object of 0 means
  // either step failed, with error set by whichever call failed.
  bus_->item_object = g_dbus_connection_register_object(
      connection, std::string(kStatusNotifierItemPath).c_str(),
      const_cast<GDBusInterfaceInfo*>(interface_info(kItemInterface)), &item_vtable, this, nullptr,
      &error);
  if (bus_->item_object) {
    bus_->menu_object = g_dbus_connection_register_object(
        connection, std::string(kTrayMenuPath).c_str(),
        const_cast<GDBusInterfaceInfo*>(interface_info(kMenuInterface)), &menu_vtable, this,
        nullptr, &error);
  }
  if (!bus_->menu_object) {
    g_log(kLogDomain, G_LOG_LEVEL_WARNING, "tray icon: cannot export the icon: %s",
          error ? error->message : "");
    g_clear_error(&error);
    // Dropping the Bus unregisters any object already made and empties bus_, so a later attach can
    // try again.
    bus_.reset();
    return;
  }

  // Hosts find the item by its bus name; registration waits until it is ours.
  bus_->name_owner = g_bus_own_name_on_connection(
      connection, bus_->name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->on_name(true);
      },
      [](GDBusConnection*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->on_name(false);
      },
      this, nullptr);
}

// Chooses the name to register: the owned well-known name, or the connection's unique name when
// the well-known one is lost before any was chosen. A loss after a name was chosen changes
// nothing, and a closed connection leaves the item unregistered. The watch is started once; a
// well-known name acquired after the fallback takes effect from the next registration.
void StatusNotifierItem::on_name(bool owned) {
  if (owned) {
    service_ = bus_->name;
  } else if (service_.empty()) {
    // Watchers also accept the connection's own name.
    const char* unique = g_dbus_connection_get_unique_name(bus_->connection);
    if (!unique || g_dbus_connection_is_closed(bus_->connection)) return;
    service_ = unique;
  } else {
    return;
  }
  if (bus_->watcher_watch) return;
  // Every watcher that appears, now or later (a host restarted, a panel
  // added), learns of the item.
  bus_->watcher_watch = g_bus_watch_name_on_connection(
      bus_->connection, std::string(kStatusNotifierWatcher).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<StatusNotifierItem*>(self)->register_with_watcher();
      },
      nullptr, this, nullptr);
}

// Sends service_ to the watcher; NO_AUTO_START keeps the bus from launching a watcher that is not
// running. The callback uses no user data, so it can finish after the item is gone.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(
      bus_->connection, std::string(kStatusNotifierWatcher).c_str(),
      std::string(kStatusNotifierWatcherPath).c_str(), std::string(kStatusNotifierWatcher).c_str(),
      "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
          g_variant_unref(reply);
        } else {
          // A watcher that went away meanwhile is no fault: the next one
          // registers the item again.
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) &&
              !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
              !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
            g_log(kLogDomain, G_LOG_LEVEL_WARNING,
                  "tray icon: the status-notifier watcher refused it: %s", error->message);
          }
          g_error_free(error);
        }
      },
      nullptr);
}

// Maps Activate, SecondaryActivate and ContextMenu to a left, middle or right button release;
// Scroll is acknowledged and dropped. Coordinates stay 0 when the arguments are not (ii).
void StatusNotifierItem::call_item(const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
  // The method's name and arguments belong to the invocation, which the
  // reply releases.
  const std::string name = method;
  gint32 x = 0, y = 0;
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)"))) {
    g_variant_get(parameters, "(ii)", &x, &y);
  }
  // The host learns at once that the call arrived; the handlers run after.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::kClick;
  event.state = TrayIconEvent::State::kUp;
  if (name == "Activate") {
    event.button = TrayIconEvent::Button::kLeft;
  } else if (name == "SecondaryActivate") {
    event.button = TrayIconEvent::Button::kMiddle;
  } else if (name == "ContextMenu") {
    event.button = TrayIconEvent::Button::kRight;
  } else {
    return;  // Scroll: the icon has no use for the wheel.
  }
  if (handlers_.icon_event) handlers_.icon_event(event);
  // ContextMenu opens the popup at the host's screen point, after icon_event has seen the
  // right-button release.
  if (name == "ContextMenu" && handlers_.show_menu) handlers_.show_menu(x, y);
}

// Builds a new floating variant from definition_ on every read, so nothing is cached; names not
// matched here fall through to an empty string.
GVariant* StatusNotifierItem::item_property(const char* name) const {
  std::string_view p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(definition_.id.c_str());
  if (p == "Title") return g_variant_new_string(definition_.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  // True asks hosts to open the menu on a primary click instead of calling Activate.
  if (p == "ItemIsMenu") return g_variant_new_boolean(definition_.menu_on_left_click);
  if (p == "Menu") return g_variant_new_object_path(std::string(kTrayMenuPath).c_str());
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), definition_.tooltip.c_str(), "");
  }
  if (p == "IconPixmap") {
    std::vector<std::uint8_t> pixels = argb32_pixels(definition_.icon);
    if (pixels.empty()) return empty_pixmaps();
    // Copies the ARGB bytes into the variant, so the local vector can go when this returns.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size(), 1);
    GVariant* pixmap =
        g_variant_new("(ii@ay)", definition_.icon.width, definition_.icon.height, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
  }
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
  // IconThemePath, IconName, OverlayIconName, AttentionIconName and
  // AttentionMovieName: the icon comes as pixels only.
  return g_variant_new_string("");
}

bool StatusNotifierItem::menu_has(int id) const {
  // Valid ids run from 0, the root, to the number of entries; with 3 entries ids 0 to 3 pass, and
  // id 3 is definition_.menu[2].
  return id >= 0 && static_cast<std::size_t>(id) <= definition_.menu.size();
}

// The root carries only children-display=submenu and each entry only its label, each kept when
// wanted; asking for any other name yields an empty dictionary. The id must already have passed
// menu_has.
GVariant* StatusNotifierItem::menu_properties(int id, const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (wanted(names, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
  } else if (wanted(names, "label")) {
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(definition_.menu[id - 1].text.c_str()));
  }
  return g_variant_builder_end(&props);
}

// Builds the (ia{sv}av) node for id, recursing once from the root. E.g. on a 3-entry menu, depth 0
// gives the root alone, and depth 1 or -1 gives the root with three leaves.
GVariant* StatusNotifierItem::menu_layout(int id, int depth,
                                          const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The menu has one level: only the root has children. A depth of -1
  // means all levels.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 1; i <= definition_.menu.size(); ++i) {
      g_variant_builder_add(&children, "v", menu_layout(static_cast<int>(i), depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}@av)", id, menu_properties(id, names),
                       g_variant_builder_end(&children));
}

// Hands the entry's own id string to menu_event, not its index; the root, id 0, is never a click.
void StatusNotifierItem::menu_clicked(int id) {
  if (id <= 0 || !handlers_.menu_event) return;
  std::string item = definition_.menu[id - 1].id;
  handlers_.menu_event(item);
}

// Answers each dbusmenu call exactly once: unknown ids fail with InvalidArgs through unknown,
// unknown methods with UnknownMethod. Where clicks follow, the reply goes out before menu_clicked
// runs the handler.
void StatusNotifierItem::call_menu(const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
  std::string_view name = method;
  auto unknown = [invocation](int id) {
    g_dbus_method_invocation_return_dbus_error(invocation, kInvalidArgs,
                                               ("no menu item " + std::to_string(id)).c_str());
  };

  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    std::vector<std::string> wanted_names = strings_of(names);
    g_variant_unref(names);
    // A parent outside the menu fails the call; any valid parent gets the fixed revision with its
    // subtree.
    if (!menu_has(parent)) return unknown(parent);
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", kMenuRevision, menu_layout(parent, depth, wanted_names)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    std::vector<std::string> wanted_names = strings_of(names);
    gsize count = 0;
    // The ids are read in place from the variant, so ids is released only after the loop below.
    const gint32* id_list =
        static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    auto add = [&](int id) {
      g_variant_builder_add(&out, "(i@a{sv})", id, menu_properties(id, wanted_names));
    };
    // An empty id list means every item: with 3 entries, ids 0, 1, 2 and 3. In a non-empty list,
    // unknown ids are left out rather than failing the call, and a repeated id is listed twice.
    if (count == 0) {
      for (std::size_t id = 0; id <= definition_.menu.size(); ++id) add(static_cast<int>(id));
    }
    for (gsize i = 0; i < count; ++i) {
      if (menu_has(id_list[i])) add(id_list[i]);
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!menu_has(id)) return unknown(id);
    // Asks menu_properties for just this property; a name the item lacks, such as label on the
    // root, ends in InvalidArgs.
    GVariant* props = menu_properties(id, {property});
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    // props is floating, so sinking and unreffing frees it; value holds its own reference and
    // lives on until after the reply.
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(invocation, kInvalidArgs,
                                                 "the menu item has no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!menu_has(id)) return unknown(id);
    // Read before replying: event points into parameters, which belong to the invocation that the
    // reply releases.
    bool clicked = std::string_view(event) == "clicked";
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) menu_clicked(id);
  } else if (name == "EventGroup") {
    // Collects unknown ids as idErrors and clicked ids in order, replies, then runs the clicks. If
    // every event names an unknown id, the call fails with the last one; e.g. ids 9 and 2 on a
    // 3-entry menu reply with idErrors [9] and click 2.
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<int> clicked;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::size_t total = 0, failed = 0;
    gint32 id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      ++total;
      if (!menu_has(id)) {
        ++failed;
        g_variant_builder_add(&errors, "i", id);
      } else if (std::string_view(event) == "clicked") {
        clicked.push_back(id);
      }
    }
    g_variant_iter_free(events);
    if (total > 0 && failed == total) {
      // The builder is not ended on this path, so it is cleared to free what it holds.
      g_variant_builder_clear(&errors);
      return unknown(id);
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (int c : clicked) menu_clicked(c);
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!menu_has(id)) return unknown(id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    // Unlike EventGroup, this call never fails as a whole: unknown ids only go into idErrors, and
    // the updates list is always empty.
    while (g_variant_iter_next(ids, "i", &id)) {
      if (!menu_has(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

GVariant* StatusNotifierItem::menu_property(const char* name) const {
  std::string_view p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// Builds one GTK menu item per TrayItem, each carrying a copy of its id that is freed with the
// widget; activating an item calls chosen with that id. The sunk reference makes this object the
// menu's owner.
TrayPopupMenu::TrayPopupMenu(const std::vector<TrayItem>& items,
                             std::function<void(std::string_view)> chosen)
    : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))), chosen_(std::move(chosen)) {
  for (const TrayItem& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), "norvel-tray-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       const char* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(entry), "norvel-tray-id"));
                       auto& chosen = static_cast<TrayPopupMenu*>(self)->chosen_;
                       if (chosen) chosen(id ? id : "");
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
  }
  gtk_widget_show_all(menu_);
}

// Destroying first tears down the menu and its items, then the reference taken in the constructor
// is released.
TrayPopupMenu::~TrayPopupMenu() {
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

// Opens the menu with its top-left corner at the host's point; e.g. with scale 2, a click at
// (1000, 600) anchors a 1×1 rectangle at (500, 300) in GDK units.
void TrayPopupMenu::show_at(int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  // The host speaks in pixels of the screen, GDK in its own units.
  int scale = gdk_window_get_scale_factor(root);
  GdkRectangle at{x / scale, y / scale, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
}

// menu_event is given to both the popup and the item, so a choice from either menu reaches the
// same handler; the item's show_menu opens popup_ at the host's point. The icon appears only once
// the asynchronous bus setup started here completes.
TrayIcon::TrayIcon(StatusNotifierItem::Definition definition,
                   std::function<void(const TrayIconEvent&)> icon_event,
                   std::function<void(std::string_view)> menu_event)
    : popup_(definition.menu, menu_event),
      item_(std::move(definition), {std::move(icon_event), std::move(menu_event),
                                    [this](int x, int y) { popup_.show_at(x, y); }}) {
  item_.attach_to_session_bus();
}

}  // namespace norvel::shell
