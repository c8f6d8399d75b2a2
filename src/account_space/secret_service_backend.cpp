// The credential store on the freedesktop Secret Service, through libsecret.
//
// Each call first makes sure that a Secret Service can answer: without a
// session bus, or with a bus on which nobody owns or can start
// org.freedesktop.secrets, libsecret would wait for D-Bus's 25-second
// time-out on the main thread. Those cases fail at once instead.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "account_space/account_token.h"

namespace norvel {

namespace {

// One attribute, the target name, as the credential's key. The items go to
// the default collection, which the keyring keeps on disk (encrypted).
const SecretSchema kTokenSchema = {
    "local.tavlo.prototype.AccountToken",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

constexpr int kProbeTimeoutMs = 2000;
constexpr const char* kSecretsName = "org.freedesktop.secrets";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

[[noreturn]] void raise(GError* raw) {
  ErrorPtr error(raw);
  throw TokenBackendError(error ? error->message : "unknown error");
}

// True when the session bus's address is known without starting a bus: GIO
// would otherwise try to launch one through X11, which can block.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

bool bus_answers(GDBusConnection* bus, const char* method, const char* wanted) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      wanted ? g_variant_new("(s)", wanted) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
      kProbeTimeoutMs, nullptr, &raw));
  if (!reply) raise(raw);
  if (wanted) {
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }
  GVariantIter* names = nullptr;
  g_variant_get(reply.get(), "(as)", &names);
  const char* name = nullptr;
  bool found = false;
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string_view(name) == kSecretsName) found = true;
  }
  g_variant_iter_free(names);
  return found;
}

void require_secret_service() {
  if (!session_bus_named()) {
    throw TokenBackendError("no session bus, so no Secret Service is available");
  }
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) raise(raw);
  if (bus_answers(bus.get(), "NameHasOwner", kSecretsName)) return;
  if (bus_answers(bus.get(), "ListActivatableNames", nullptr)) return;
  throw TokenBackendError(std::string("no Secret Service (") + kSecretsName +
                          ") on the session bus");
}

class SecretServiceBackend : public TokenBackend {
 public:
  void store(const std::string& target, std::string_view secret) override {
    require_secret_service();
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                    "application/octet-stream"));
    std::string label = "Norvel account (" + target + ")";
    GError* raw = nullptr;
    if (!secret_password_store_binary_sync(&kTokenSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.get(), nullptr, &raw, "target", target.c_str(),
                                           nullptr)) {
      raise(raw);
    }
  }

  std::optional<SecretBytes> lookup(const std::string& target) override {
    require_secret_service();
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(&kTokenSchema, nullptr, &raw, "target",
                                                      target.c_str(), nullptr));
    if (raw != nullptr) raise(raw);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes(std::string_view(bytes ? bytes : "", bytes ? length : 0));
  }

  void clear(const std::string& target) override {
    require_secret_service();
    GError* raw = nullptr;
    // Clears every matching item; FALSE without an error means none was there.
    secret_password_clear_sync(&kTokenSchema, nullptr, &raw, "target", target.c_str(), nullptr);
    if (raw != nullptr) raise(raw);
  }
};

}  // namespace

TokenBackend& system_token_backend() {
  static SecretServiceBackend backend;
  return backend;
}

}  // namespace norvel
