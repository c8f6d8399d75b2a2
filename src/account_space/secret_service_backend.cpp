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
//
// The bound is for a service that does not answer, not for a person: a
// locked keyring answers with a prompt for its password, and while that
// prompt is up the call waits for the person's answer or dismissal (up to a
// generous outer limit); once the prompt is done the bound holds again for
// the rest of the call.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <mutex>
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

// A few seconds: a Secret Service answers in milliseconds.
constexpr gint64 kBoundMs = 5000;
// How long a person may take over the keyring's password prompt; past it the
// prompt is dismissed and the call fails.
constexpr gint64 kPromptLimitMs = 5 * 60 * 1000;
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
        deadline_(g_get_monotonic_time() + kBoundMs * 1000),
        serial_(++last_serial_),
        outer_(current_) {
    // Operations started now answer on this context, which only this call
    // runs: nothing else of the program's main loop runs meanwhile.
    g_main_context_push_thread_default(context_);
    current_ = this;
  }
  ~BoundedCall() {
    current_ = outer_;
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  // The call this thread is running, if any: a prompt that comes up while
  // it runs tells it so.
  static BoundedCall* current() { return current_; }
  // Tells this call from a later one made at the same address.
  unsigned long serial() const { return serial_; }

  // The service answered with a prompt, now in front of the person: the
  // call waits for it up to the outer limit instead of the bound.
  void prompt_shown() {
    ++prompts_up_;
    deadline_ = g_get_monotonic_time() + kPromptLimitMs * 1000;
  }
  // The prompt was answered or dismissed: the rest of the call is bounded
  // again.
  void prompt_done() {
    if (--prompts_up_ == 0) deadline_ = g_get_monotonic_time() + kBoundMs * 1000;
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
      // Cancelling dismisses a prompt that is still up.
      bool prompt_up = prompts_up_ > 0;
      g_cancellable_cancel(cancellable_);
      gint64 grace_end = g_get_monotonic_time() + kCancelGraceMs * 1000;
      bool let_go = run_until(*answer, grace_end);
      if (let_go) {
        g_object_unref(answer->result);
        delete answer;
      }
      if (prompt_up) {
        throw TokenBackendError("the keyring's password prompt was not answered within " +
                                std::to_string(kPromptLimitMs / 60000) + " min");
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
  // has passed; true when it is in. `until` is read anew at each turn: a
  // prompt moves the deadline.
  bool run_until(const Answer& answer, const gint64& until) {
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
  int prompts_up_ = 0;
  unsigned long serial_;
  BoundedCall* outer_;
  static thread_local BoundedCall* current_;
  static thread_local unsigned long last_serial_;
};

thread_local BoundedCall* BoundedCall::current_ = nullptr;
thread_local unsigned long BoundedCall::last_serial_ = 0;

// libsecret's Secret Service client with its own prompt step: when the
// service answers with a prompt, the call running on this thread learns that
// a person is in front of it, and learns again when the prompt is done. The
// step also tells a dismissed prompt from an answer: libsecret's own step
// never completes an operation whose prompt was dismissed.
struct PromptAwareService {
  SecretService parent;
};
struct PromptAwareServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(PromptAwareService, prompt_aware_service, SECRET_TYPE_SERVICE)

constexpr const char* kPromptDismissed = "the keyring's password prompt was dismissed";

struct PromptWait {
  unsigned long call = 0;  // serial of the waiting call; 0 for none
  GTask* task = nullptr;   // answers the operation that asked for the prompt
  GVariantType* return_type = nullptr;
};

BoundedCall* waiting_call(unsigned long serial) {
  BoundedCall* call = BoundedCall::current();
  return call != nullptr && serial != 0 && call->serial() == serial ? call : nullptr;
}

void on_prompt_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptWait> wait(static_cast<PromptWait*>(data));
  if (BoundedCall* call = waiting_call(wait->call)) call->prompt_done();
  GError* error = nullptr;
  // Asked for without a type, so that the answer to a dismissed prompt (an
  // empty text from a keyring) comes back instead of a warning.
  GVariant* answer = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &error);
  if (error != nullptr) {
    g_task_return_error(wait->task, error);
  } else if (answer == nullptr ||
             (wait->return_type != nullptr && !g_variant_is_of_type(answer, wait->return_type))) {
    // Dismissed, or the service went away meanwhile.
    g_task_return_new_error(wait->task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s", kPromptDismissed);
  } else {
    g_task_return_pointer(wait->task, g_variant_ref(answer),
                          reinterpret_cast<GDestroyNotify>(g_variant_unref));
  }
  if (answer != nullptr) g_variant_unref(answer);
  if (wait->return_type != nullptr) g_variant_type_free(wait->return_type);
  g_object_unref(wait->task);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  BoundedCall* call = BoundedCall::current();
  if (call != nullptr) call->prompt_shown();
  auto* wait = new PromptWait;
  wait->call = call != nullptr ? call->serial() : 0;
  wait->task = g_task_new(self, cancellable, callback, user_data);
  if (return_type != nullptr) wait->return_type = g_variant_type_copy(return_type);
  // Cancelling dismisses the prompt.
  secret_prompt_perform(prompt, nullptr, nullptr, cancellable, on_prompt_done, wait);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void prompt_aware_service_init(PromptAwareService*) {}

void prompt_aware_service_class_init(PromptAwareServiceClass* klass) {
  SECRET_SERVICE_CLASS(klass)->prompt_async = prompt_async;
  SECRET_SERVICE_CLASS(klass)->prompt_finish = prompt_finish;
}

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

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

// The client with its session, made once (by the warm-up or the first call)
// and kept for the program's life.
std::mutex service_mutex;
SecretService* kept_service = nullptr;

ServicePtr open_service(BoundedCall& call) {
  {
    std::lock_guard lock(service_mutex);
    if (kept_service != nullptr) return ServicePtr(SECRET_SERVICE(g_object_ref(kept_service)));
  }
  ResultPtr result(
      call.wait([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_open(prompt_aware_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                            cancellable, done, data);
      }));
  GError* raw = nullptr;
  ServicePtr service(secret_service_open_finish(result.get(), &raw));
  if (!service) raise(raw);
  std::lock_guard lock(service_mutex);
  if (kept_service == nullptr) kept_service = SECRET_SERVICE(g_object_ref(service.get()));
  return service;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// The credential's key: its target name (see kTokenSchema).
AttributesPtr token_attributes(const std::string& target) {
  AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("target"),
                      const_cast<char*>(target.c_str()));
  return attributes;
}

// Makes sure a Secret Service can answer, then runs one libsecret operation
// with start(service, cancellable, callback, data), all within one call's
// bound. Returns the service with the operation's result.
template <typename Start>
std::pair<ServicePtr, ResultPtr> secret_service_answer(Start&& start) {
  BoundedCall call;
  require_secret_service(call);
  ServicePtr service = open_service(call);
  ResultPtr result(
      call.wait([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        start(service.get(), cancellable, done, data);
      }));
  return {std::move(service), std::move(result)};
}

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// libsecret removes only the matching items it can reach: one in a locked
// collection would stay, and the removal would look done. So the matching
// items are unlocked first, through the keyring's prompt; one that stays
// locked fails the call.
void unlock_matching(BoundedCall& call, SecretService* service, GHashTable* attributes) {
  ResultPtr result(call.wait([&](GCancellable* cancellable, GAsyncReadyCallback done,
                                 gpointer data) {
    secret_service_search(service, &kTokenSchema, attributes,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                          cancellable, done, data);
  }));
  GError* raw = nullptr;
  std::unique_ptr<GList, ItemListFree> items(
      secret_service_search_finish(service, result.get(), &raw));
  if (raw != nullptr) raise(raw);
  for (GList* item = items.get(); item != nullptr; item = item->next) {
    if (secret_item_get_locked(SECRET_ITEM(item->data))) {
      throw TokenBackendError("the keyring stayed locked");
    }
  }
}

class SecretServiceBackend : public TokenBackend {
 public:
  void store(const std::string& target, std::string_view secret) override {
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                    "application/octet-stream"));
    std::string label = "Norvel account (" + target + ")";
    AttributesPtr attributes = token_attributes(target);
    auto [service, result] =
        secret_service_answer([&](SecretService* service, GCancellable* cancellable,
                                  GAsyncReadyCallback done, gpointer data) {
          secret_service_store(service, &kTokenSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                               label.c_str(), value.get(), cancellable, done, data);
        });
    GError* raw = nullptr;
    if (!secret_service_store_finish(service.get(), result.get(), &raw)) raise(raw);
  }

  std::optional<SecretBytes> lookup(const std::string& target) override {
    AttributesPtr attributes = token_attributes(target);
    auto [service, result] =
        secret_service_answer([&](SecretService* service, GCancellable* cancellable,
                                  GAsyncReadyCallback done, gpointer data) {
          secret_service_lookup(service, &kTokenSchema, attributes.get(), cancellable, done, data);
        });
    GError* raw = nullptr;
    ValuePtr value(secret_service_lookup_finish(service.get(), result.get(), &raw));
    if (raw != nullptr) raise(raw);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes(std::string_view(bytes ? bytes : "", bytes ? length : 0));
  }

  void clear(const std::string& target) override {
    AttributesPtr attributes = token_attributes(target);
    BoundedCall call;
    require_secret_service(call);
    ServicePtr service = open_service(call);
    unlock_matching(call, service.get(), attributes.get());
    ResultPtr result(call.wait([&](GCancellable* cancellable, GAsyncReadyCallback done,
                                   gpointer data) {
      secret_service_clear(service.get(), &kTokenSchema, attributes.get(), cancellable, done, data);
    }));
    GError* raw = nullptr;
    // Clears every matching item; FALSE without an error means none was there.
    secret_service_clear_finish(service.get(), result.get(), &raw);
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
    // Kept as the one every later call uses.
    open_service(call);
  } catch (const TokenBackendError&) {
    // The command that needs the store meets the same failure and reports it.
  }
}

}  // namespace norvel
