// A Secret Service that never answers, for the tests of the token store.
//
//   silent-secret-service              takes org.freedesktop.secrets on the
//                                      session bus, prints "ready", and drops
//                                      every call it receives unanswered
//   silent-secret-service --idle       (the Exec of an activatable service)
//                                      connects and never takes the name
//
// Either way it ends with the bus.
#include <gio/gio.h>

#include <cstdio>
#include <string_view>

namespace {

// GDBus itself would answer a call to an object nobody exported with an
// error; a filter drops the call before that.
GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  bool idle = argc > 1 && std::string_view(argv[1]) == "--idle";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
  if (!idle) {
    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    if (result != kPrimaryOwner) {
      std::fprintf(stderr, "could not take org.freedesktop.secrets\n");
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
  }
  // The connection ends the process when the bus goes away.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
