// The credential store on the freedesktop Secret Service, through libsecret.
//
// The token commands run on the main thread, so every call is bounded: a
// Secret Service that can be started but never registers, or a process that
// holds its name and never answers, would otherwise freeze the window for
// D-Bus's time-outs (25 s a message, several messages a call). Each call runs
// libsecret's asynchronous operations on a main context of its own, under
// one deadline for all its messages; past it the call is cancelled and fails.
// Without a session bus, or with nobody on it who owns or can start
// org.freedesktop.secrets, it fails at once.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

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

// A few seconds: a Secret Service answers in milliseconds, and a keyring
// that asks for its password cannot be unlocked from a frozen window anyway.
constexpr gint64 kBoundMs = 5000;
// After cancelling, how long the call waits for its operation to let go.
constexpr gint64 kCancelGraceMs = 1000;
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

// The result of one asynchronous operation, once it has answered. Lives on
// the heap: an operation that does not let go even when cancelled answers
// into it after the call has given up (it is then never freed).
struct Answer {
  GAsyncResult* result = nullptr;
};

void on_answer(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Answer*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

// One call's private main context, cancellable and deadline, shared by all
// the operations the call makes.
class BoundedCall {
 public:
  BoundedCall()
      : context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        deadline_(g_get_monotonic_time() + kBoundMs * 1000) {
    // Operations started now answer on this context, which only this call
    // runs: nothing else of the program's main loop runs meanwhile.
    g_main_context_push_thread_default(context_);
  }
  ~BoundedCall() {
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // What is left of the bound, for a D-Bus call's own time-out.
  int remaining_ms() const {
    gint64 left = (deadline_ - g_get_monotonic_time()) / 1000;
    return static_cast<int>(left > 0 ? left : 1);
  }

  // Starts an operation with start(cancellable, callback, data) and returns
  // its result (the caller's reference) once it answers. Past the deadline
  // the operation is cancelled and the call fails.
  template <typename Start>
  GAsyncResult* wait(Start&& start) {
    auto* answer = new Answer;
    start(cancellable_, on_answer, answer);
    if (!run_until(*answer, deadline_)) {
      g_cancellable_cancel(cancellable_);
      bool let_go = run_until(*answer, g_get_monotonic_time() + kCancelGraceMs * 1000);
      if (let_go) {
        g_object_unref(answer->result);
        delete answer;
      }
      throw TokenBackendError("the Secret Service did not answer within " +
                              std::to_string(kBoundMs / 1000) + " s");
    }
    GAsyncResult* result = answer->result;
    delete answer;
    return result;
  }

 private:
  // Runs the context until the answer is in or `until` (monotonic time)
  // has passed; true when it is in.
  bool run_until(const Answer& answer, gint64 until) {
    while (answer.result == nullptr) {
      gint64 now = g_get_monotonic_time();
      if (now >= until) return false;
      // Wakes the blocking iteration at `until` if nothing else does.
      GSource* alarm = g_timeout_source_new(static_cast<guint>((until - now + 999) / 1000));
      g_source_set_callback(
          alarm, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(alarm, context_);
      g_main_context_iteration(context_, TRUE);
      g_source_destroy(alarm);
      g_source_unref(alarm);
    }
    return true;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  gint64 deadline_;
};

using ResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

VariantPtr call_bus(BoundedCall& call, GDBusConnection* bus, const char* method,
                    GVariant* parameters) {
  ResultPtr result(call.wait([&](GCancellable* cancellable, GAsyncReadyCallback done,
                                 gpointer data) {
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, call.remaining_ms(), cancellable, done, data);
  }));
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(bus, result.get(), &raw));
  if (!reply) raise(raw);
  return reply;
}

bool name_has_owner(BoundedCall& call, GDBusConnection* bus) {
  VariantPtr reply = call_bus(call, bus, "NameHasOwner", g_variant_new("(s)", kSecretsName));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

bool name_activatable(BoundedCall& call, GDBusConnection* bus) {
  VariantPtr reply = call_bus(call, bus, "ListActivatableNames", nullptr);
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

void require_secret_service(BoundedCall& call) {
  if (!session_bus_named()) {
    throw TokenBackendError("no session bus, so no Secret Service is available");
  }
  ResultPtr result(
      call.wait([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        g_bus_get(G_BUS_TYPE_SESSION, cancellable, done, data);
      }));
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_finish(result.get(), &raw));
  if (!bus) raise(raw);
  if (name_has_owner(call, bus.get())) return;
  if (name_activatable(call, bus.get())) return;
  throw TokenBackendError(std::string("no Secret Service (") + kSecretsName +
                          ") on the session bus");
}

// Makes sure a Secret Service can answer, then runs one libsecret operation,
// all within one call's bound.
template <typename Start>
ResultPtr secret_service_answer(Start&& start) {
  BoundedCall call;
  require_secret_service(call);
  return ResultPtr(call.wait(std::forward<Start>(start)));
}

class SecretServiceBackend : public TokenBackend {
 public:
  void store(const std::string& target, std::string_view secret) override {
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                    "application/octet-stream"));
    std::string label = "Norvel account (" + target + ")";
    ResultPtr result = secret_service_answer(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_password_store_binary(&kTokenSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                       value.get(), cancellable, done, data, "target",
                                       target.c_str(), nullptr);
        });
    GError* raw = nullptr;
    if (!secret_password_store_finish(result.get(), &raw)) raise(raw);
  }

  std::optional<SecretBytes> lookup(const std::string& target) override {
    ResultPtr result = secret_service_answer(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_password_lookup(&kTokenSchema, cancellable, done, data, "target", target.c_str(),
                                 nullptr);
        });
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_finish(result.get(), &raw));
    if (raw != nullptr) raise(raw);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes(std::string_view(bytes ? bytes : "", bytes ? length : 0));
  }

  void clear(const std::string& target) override {
    ResultPtr result = secret_service_answer(
        [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_password_clear(&kTokenSchema, cancellable, done, data, "target", target.c_str(),
                                nullptr);
        });
    GError* raw = nullptr;
    // Clears every matching item; FALSE without an error means none was there.
    secret_password_clear_finish(result.get(), &raw);
    if (raw != nullptr) raise(raw);
  }
};

}  // namespace

TokenBackend& system_token_backend() {
  static SecretServiceBackend backend;
  return backend;
}

void warm_up_token_backend() {
  try {
    // The same checks and bound as a call: no bus is started, and a Secret
    // Service that never answers only keeps this thread waiting.
    BoundedCall call;
    require_secret_service(call);
    ResultPtr result(
        call.wait([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
          secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
        }));
    // libsecret keeps the service it made as the one every later call uses.
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_finish(result.get(), nullptr));
  } catch (const TokenBackendError&) {
    // The command that needs the store meets the same failure and reports it.
  }
}

}  // namespace norvel
