// A Secret Service whose one collection can be locked, for the tests of the
// token store: while it is locked, reaching an item first asks to unlock the
// collection through a prompt, and the prompt answers only after a while, as
// a keyring does while its owner types the password.
//
//   locked-secret-service SECONDS [dismiss]
//
// Takes org.freedesktop.secrets on the session bus, prints "ready", and
// keeps its items in memory. The collection starts unlocked; Lock locks it.
// Unlock, and CreateItem on the locked
// collection, answer with a prompt. When the client shows it (Prompt) the
// service prints "prompt shown"; SECONDS later it unlocks the collection,
// does what was asked, prints "prompt completed" and sends Completed. With
// "dismiss" the person cancels instead: SECONDS later the prompt completes
// as dismissed and the collection stays locked. A prompt that is dismissed
// (by the client or the person) prints "prompt dismissed". Every call is
// printed ("call Unlock"). Secrets travel
// as plain bytes (the "plain" session algorithm). It ends with the bus.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Introspection data parsed once in main; register_object looks each interface up here by name.
// GDBus checks incoming calls against these signatures before any handler runs, which is why the
// handlers below unpack parameters with fixed formats and no type checks. Only the members listed
// here can reach method_call or get_property.
constexpr char kInterfaces[] = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg direction="in" type="s"/><arg direction="in" type="v"/>
      <arg direction="out" type="v"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/>
      <arg direction="out" type="ao"/><arg direction="out" type="ao"/>
    </method>
    <method name="Unlock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="Lock">
      <arg direction="in" type="ao"/><arg direction="out" type="ao"/><arg direction="out" type="o"/>
    </method>
    <method name="GetSecrets">
      <arg direction="in" type="ao"/><arg direction="in" type="o"/>
      <arg direction="out" type="a{o(oayays)}"/>
    </method>
    <method name="ReadAlias">
      <arg direction="in" type="s"/><arg direction="out" type="o"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
      <arg direction="in" type="b"/><arg direction="out" type="o"/><arg direction="out" type="o"/>
    </method>
    <method name="SearchItems">
      <arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete">
      <arg direction="out" type="o"/>
    </method>
    <method name="GetSecret">
      <arg direction="in" type="o"/><arg direction="out" type="(oayays)"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt">
      <arg direction="in" type="s"/>
    </method>
    <method name="Dismiss"/>
    <signal name="Completed">
      <arg type="b"/><arg type="v"/>
    </signal>
  </interface>
</node>)xml";

// Fixed object paths. The default alias is registered with the Collection interface too, and
// collection_call ignores the path, so a call on the alias behaves exactly like a call on the
// login collection.
constexpr char kRoot[] = "/org/freedesktop/secrets";
constexpr char kCollection[] = "/org/freedesktop/secrets/collection/login";
constexpr char kDefaultAlias[] = "/org/freedesktop/secrets/aliases/default";
// The one session path: OpenSession always returns it and every encoded secret names it, but no
// session state is kept or checked.
constexpr char kSession[] = "/org/freedesktop/secrets/session/1";

using Attributes = std::map<std::string, std::string>;

// One stored secret. registration keeps the id from register_object so Delete can take the item's
// object off the bus.
struct Item {
  std::string label;
  Attributes attributes;
  std::string secret;
  std::string content_type;
  guint registration = 0;
};

// Runs once the person has answered; returns the prompt's result.
using PromptAction = std::function<GVariant*()>;

// A pending prompt. action runs only when the prompt completes without dismissal; shown keeps a
// second Prompt call from starting a second timer.
struct Prompt {
  PromptAction action;
  guint registration = 0;
  bool shown = false;
};

// State shared by every handler. locked covers the whole collection and every item in it. The two
// counters only grow, so a deleted item's or finished prompt's path is never reused. items is
// ordered by path as a string, so ".../login/10" sorts before ".../login/2"; search results and
// the Items property follow that order.
struct Service {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* interfaces = nullptr;
  guint prompt_seconds = 0;
  bool person_dismisses = false;
  bool locked = false;
  int next_item = 1;
  int next_prompt = 1;
  std::map<std::string, Item> items;  // by object path
  std::map<std::string, Prompt> prompts;
};

// A single global, because objects are registered with no user data and the handlers find
// everything through the path and this instance.
Service service;

// Flushes after each line so a test reading the pipe sees every line as soon as it is printed.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GDBusInterfaceInfo* interface_info(const char* name) {
  return g_dbus_node_info_lookup_interface(service.interfaces, name);
}

// Returns a floating GVariant; the "@ao" slots of g_variant_new that receive it take ownership, so
// callers never unref it.
GVariant* path_list(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const auto& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

// The "&o" format borrows each string from list; copying it into std::string lets the caller unref
// list straight away.
std::vector<std::string> read_paths(GVariant* list) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

// Later duplicate keys overwrite earlier ones, since assignment into the map replaces the value.
Attributes read_attributes(GVariant* dictionary) {
  Attributes attributes;
  GVariantIter iter;
  g_variant_iter_init(&iter, dictionary);
  const char* key = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) attributes[key] = value;
  return attributes;
}

// An item matches when it has every wanted key with an equal value; extra attributes on the item
// do not matter. For example, wanted {service: x} matches an item with {service: x, user: y}. An
// empty wanted map matches every item.
std::vector<std::string> matching(const Attributes& wanted) {
  std::vector<std::string> paths;
  for (const auto& [path, item] : service.items) {
    bool all = true;
    for (const auto& [key, value] : wanted) {
      auto found = item.attributes.find(key);
      all = all && found != item.attributes.end() && found->second == value;
    }
    if (all) paths.push_back(path);
  }
  return paths;
}

// The "plain" algorithm: empty parameters and the raw secret bytes. The result is floating and is
// consumed by the caller's "@" slot.
GVariant* encoded_secret(const Item& item) {
  return g_variant_new(
      "(o@ay@ays)", kSession, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.secret.data(), item.secret.size(), 1),
      item.content_type.c_str());
}

// Declared ahead so kVTable can name the handlers before they are defined.
void method_call(GDBusConnection*, const char*, const char* path, const char* interface,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer);
GVariant* get_property(GDBusConnection*, const char*, const char* path, const char* interface,
                       const char* property, GError**, gpointer);

// No set_property handler is given, so every property is read-only.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

guint register_object(const std::string& path, const char* interface) {
  return g_dbus_connection_register_object(service.bus, path.c_str(), interface_info(interface),
                                           &kVTable, nullptr, nullptr, nullptr);
}

// Builds an item from CreateItem's properties and secret. A missing Label or Attributes entry
// leaves that field empty.
std::string create_item(GVariant* properties, GVariant* secret, bool replace) {
  Item item;
  GVariant* label = g_variant_lookup_value(properties, "org.freedesktop.Secret.Item.Label",
                                           G_VARIANT_TYPE_STRING);
  if (label != nullptr) {
    item.label = g_variant_get_string(label, nullptr);
    g_variant_unref(label);
  }
  GVariant* attributes = g_variant_lookup_value(
      properties, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
  if (attributes != nullptr) {
    item.attributes = read_attributes(attributes);
    g_variant_unref(attributes);
  }
  GVariant* value = nullptr;
  const char* content_type = nullptr;
  // The session path and the secret's parameters are skipped. content_type points into secret, so
  // it is copied at the assignment below, before the caller unrefs secret.
  g_variant_get(secret, "(&o@ay@ay&s)", nullptr, nullptr, &value, &content_type);
  gsize length = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
  item.secret.assign(bytes, length);
  item.content_type = content_type;
  g_variant_unref(value);

  // matching() accepts supersets, so exact equality is checked again. New {a: 1} against an
  // existing {a: 1, b: 2} is skipped and a new item is created, while an existing {a: 1} is
  // overwritten in place and keeps its path and registration.
  if (replace) {
    for (const auto& path : matching(item.attributes)) {
      if (service.items[path].attributes != item.attributes) continue;
      service.items[path].label = item.label;
      service.items[path].secret = item.secret;
      service.items[path].content_type = item.content_type;
      return path;
    }
  }
  // With next_item at 3 the new path is ".../collection/login/3", and the counter moves to 4.
  std::string path = std::string(kCollection) + "/" + std::to_string(service.next_item++);
  item.registration = register_object(path, "org.freedesktop.Secret.Item");
  service.items.emplace(path, std::move(item));
  return path;
}

// A prompt object that runs `action` once the person has answered.
std::string new_prompt(PromptAction action) {
  // With next_prompt at 1 the path is "/org/freedesktop/secrets/prompt/1".
  std::string path = std::string(kRoot) + "/prompt/" + std::to_string(service.next_prompt++);
  Prompt prompt;
  prompt.action = std::move(action);
  prompt.registration = register_object(path, "org.freedesktop.Secret.Prompt");
  service.prompts.emplace(path, std::move(prompt));
  return path;
}

// Finishing a prompt twice is harmless: the second call finds nothing and returns. This covers a
// client's Dismiss followed by the timer firing for the same path. The prompt is removed before
// its action runs, and the collection is unlocked first, so the action works on an unlocked
// collection.
void complete_prompt(const std::string& path, bool dismissed) {
  auto found = service.prompts.find(path);
  if (found == service.prompts.end()) return;
  Prompt prompt = std::move(found->second);
  service.prompts.erase(found);
  GVariant* result = nullptr;
  if (dismissed) {
    // A dismissed prompt reports an empty string, and locked keeps its value.
    result = g_variant_new_string("");
    say("prompt dismissed");
  } else {
    service.locked = false;
    result = prompt.action();
    say("prompt completed");
  }
  // The "(bv)" builder takes the floating result from the action: an "ao" list for Unlock, an
  // object path for CreateItem. The object is unregistered only after the signal is sent.
  g_dbus_connection_emit_signal(service.bus, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt",
                                "Completed", g_variant_new("(bv)", dismissed, result), nullptr);
  g_dbus_connection_unregister_object(service.bus, prompt.registration);
}

void return_error(GDBusMethodInvocation* invocation, const char* name, const char* text) {
  g_dbus_method_invocation_return_dbus_error(invocation, name, text);
}

// Handles the Service interface. Names not handled here get no reply.
void service_call(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation) {
  if (method == "OpenSession") {
    const char* algorithm = nullptr;
    g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
    if (std::string_view(algorithm) != "plain") {
      return_error(invocation, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      return;
    }
    // The plain algorithm has no output, so an empty string goes out in the variant.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")), kSession));
  } else if (method == "SearchItems") {
    GVariant* wanted = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> found = matching(read_attributes(wanted));
    g_variant_unref(wanted);
    std::vector<std::string> none;
    // While locked, all matches go in the second (locked) list and the first is empty. When
    // unlocked, they go in the first. For example, two matches while locked give ([], [a, b]).
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ao@ao)", path_list(service.locked ? none : found),
                                  path_list(service.locked ? found : none)));
  } else if (method == "Unlock") {
    GVariant* list = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> objects = read_paths(list);
    g_variant_unref(list);
    // The paths are echoed back without checking that they exist, and "/" means no prompt is
    // needed.
    if (!service.locked) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ao@o)", path_list(objects), g_variant_new_object_path("/")));
      return;
    }
    // The lambda copies objects, because the local vector is gone by the time the prompt
    // completes. Nothing is unlocked now; the prompt's Completed result lists these paths.
    std::string prompt = new_prompt([objects] { return path_list(objects); });
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ao@o)", path_list({}), g_variant_new_object_path(prompt.c_str())));
  } else if (method == "Lock") {
    service.locked = true;
    GVariant* list = g_variant_get_child_value(parameters, 0);
    // The "@ao" slot takes a reference of its own, so unreffing list after the reply is balanced.
    // The reply reports every path passed in as locked.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ao@o)", list, g_variant_new_object_path("/")));
    g_variant_unref(list);
  } else if (method == "GetSecrets") {
    GVariant* list = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> paths = read_paths(list);
    g_variant_unref(list);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{o(oayays)}"));
    for (const auto& path : paths) {
      auto found = service.items.find(path);
      // A locked item's secret is not handed out.
      if (found == service.items.end() || service.locked) continue;
      g_variant_builder_add(&builder, "{o@(oayays)}", path.c_str(), encoded_secret(found->second));
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&builder)));
  } else if (method == "ReadAlias") {
    const char* name = nullptr;
    g_variant_get(parameters, "(&s)", &name);
    // Only the alias "default" is known; any other name gets "/".
    const char* path = std::string_view(name) == "default" ? kCollection : "/";
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path));
  }
}

// Handles the Collection interface for both the collection path and the default alias.
void collection_call(const std::string& method, GVariant* parameters,
                     GDBusMethodInvocation* invocation) {
  if (method == "CreateItem") {
    // These references are either released at once when unlocked, or held by the prompt's lambda
    // until it runs.
    GVariant* properties = g_variant_get_child_value(parameters, 0);
    GVariant* secret = g_variant_get_child_value(parameters, 1);
    gboolean replace = FALSE;
    g_variant_get_child(parameters, 2, "b", &replace);
    if (!service.locked) {
      std::string item = create_item(properties, secret, replace);
      g_variant_unref(properties);
      g_variant_unref(secret);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", item.c_str(), "/"));
      return;
    }
    std::string prompt = new_prompt([properties, secret, replace] {
      std::string item = create_item(properties, secret, replace);
      g_variant_unref(properties);
      g_variant_unref(secret);
      return g_variant_new_object_path(item.c_str());
    });
    // The item path is "/" because the item will exist only after the prompt completes. Its path
    // comes in the Completed signal.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", prompt.c_str()));
  } else if (method == "SearchItems") {
    GVariant* wanted = g_variant_get_child_value(parameters, 0);
    std::vector<std::string> found = matching(read_attributes(wanted));
    g_variant_unref(wanted);
    // Unlike the Service's SearchItems, this one does not split results by locked state.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ao)", path_list(found)));
  }
}

// The existence check comes before the lock check, so an unknown path reports NoSuchObject even
// while the collection is locked.
void item_call(const std::string& path, const std::string& method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
  auto found = service.items.find(path);
  if (found == service.items.end()) {
    return_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
    return;
  }
  if (service.locked) {
    return_error(invocation, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
    return;
  }
  if (method == "Delete") {
    // The registration is read before erase invalidates the iterator.
    g_dbus_connection_unregister_object(service.bus, found->second.registration);
    service.items.erase(found);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
  } else if (method == "GetSecret") {
    (void)parameters;
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@(oayays))", encoded_secret(found->second)));
  }
}

// Prompt and Dismiss have no outputs, so the empty reply goes first and the work follows.
void prompt_call(const std::string& path, const std::string& method,
                 GDBusMethodInvocation* invocation) {
  auto found = service.prompts.find(path);
  if (found == service.prompts.end()) {
    return_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no such prompt");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (method == "Dismiss") {
    complete_prompt(path, true);
    return;
  }
  // A repeated Prompt call gets its reply but starts no second timer. The window-id argument is
  // never read.
  if (found->second.shown) return;
  found->second.shown = true;
  say("prompt shown");
  // The timer carries a heap copy of the path, and the destroy notify frees it once the callback
  // returns G_SOURCE_REMOVE. Completion goes by path, so a prompt dismissed earlier is just not
  // found. Even with SECONDS at 0 the callback runs on a later main-loop pass, never inside this
  // call.
  auto* held = new std::string(path);
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, service.prompt_seconds,
      [](gpointer data) {
        complete_prompt(*static_cast<std::string*>(data), service.person_dismisses);
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::string*>(data); });
}

// Every call is printed before dispatch, including ones that then fail. Only four interfaces are
// registered, so anything not matched in the first three branches is the Prompt interface.
void method_call(GDBusConnection*, const char*, const char* path, const char* interface,
                 const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  say(std::string("call ") + method);
  std::string_view name(interface);
  if (name == "org.freedesktop.Secret.Service") {
    service_call(method, parameters, invocation);
  } else if (name == "org.freedesktop.Secret.Collection") {
    collection_call(method, parameters, invocation);
  } else if (name == "org.freedesktop.Secret.Item") {
    item_call(path, method, parameters, invocation);
  } else {
    prompt_call(path, method, invocation);
  }
}

// Every property of the Service interface is answered with the one collection path.
GVariant* get_property(GDBusConnection*, const char*, const char* path, const char* interface,
                       const char* property, GError**, gpointer) {
  std::string_view name(interface);
  std::string_view wanted(property);
  if (name == "org.freedesktop.Secret.Service") return path_list({kCollection});
  if (name == "org.freedesktop.Secret.Collection") {
    if (wanted == "Items") {
      std::vector<std::string> paths;
      for (const auto& entry : service.items) paths.push_back(entry.first);
      return path_list(paths);
    }
    if (wanted == "Label") return g_variant_new_string("Login");
    // Any Collection property other than Items and Label is taken to be Locked.
    return g_variant_new_boolean(service.locked);
  }
  // A path with no stored item, such as the alias path, gets answers from this empty item: an
  // empty label and no attributes.
  static const Item kNone;
  auto found = service.items.find(path);
  const Item& item = found == service.items.end() ? kNone : found->second;
  if (wanted == "Label") return g_variant_new_string(item.label.c_str());
  // An item's Locked property reflects the collection's state. Any other Item property is answered
  // as Attributes.
  if (wanted == "Locked") return g_variant_new_boolean(service.locked);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [key, value] : item.attributes) {
    g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means bad usage. The optional second argument must be exactly "dismiss".
  if (argc < 2 || argc > 3 || (argc == 3 && std::string_view(argv[2]) != "dismiss")) {
    std::fprintf(stderr, "usage: %s SECONDS [dismiss]\n", argv[0]);
    return 2;
  }
  // strtoul gives 0 for a non-numeric argument, so prompts then complete on the next main-loop
  // pass.
  service.prompt_seconds = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  service.person_dismisses = argc == 3;
  GError* error = nullptr;
  // A missing session bus ends the process with code 1.
  service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (service.bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  service.interfaces = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  // The objects are registered before the name is requested, so a client that sees the name owned
  // already finds them.
  register_object(kRoot, "org.freedesktop.Secret.Service");
  register_object(kCollection, "org.freedesktop.Secret.Collection");
  register_object(kDefaultAlias, "org.freedesktop.Secret.Collection");

  // The bus's flag and reply values for RequestName. Without the do-not-queue flag, a name owned
  // by another process would only be queued for. With it, any outcome other than primary ownership
  // exits with 1.
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      service.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 result = 0;
  // If the call fails, result stays 0 and is handled as not owning the name.
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (result != kPrimaryOwner) {
    std::fprintf(stderr, "could not take org.freedesktop.secrets\n");
    return 1;
  }
  say("ready");
  // The connection ends the process when the bus goes away.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
