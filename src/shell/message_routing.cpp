// The page's calls: each message of the norvel handler is one invocation,
// routed to a program command or to a shell operation and answered through
// a Reply; and the events the native side sends to the page.
#include <optional>
#include <string>

#include "core/gobject_ptr.h"
#include "core/json_text.h"
#include "core/startup_marks.h"
#include "shell/bridge.h"
#include "shell/shell_app.h"

namespace norvel::shell {

namespace {

constexpr std::string_view kMessageHandler = "norvel";

// Turns the reply of the norvel handler, which the shell sends as JSON text
// (see webkit_reply), back into its value before the caller sees it, so that
// postMessage resolves with the value as docs/bridge.md describes. Installed
// into every frame before any of the page's scripts; the prototype is the
// one place that outlives the handler object's wrapper. The program
// registers no other handler, so every reply of this prototype is ours.
constexpr const char kReplyDecodeScript[] = R"js(
(() => {
  if (typeof UserMessageHandler !== 'function') return;
  const proto = UserMessageHandler.prototype;
  const post = proto.postMessage;
  const parse = JSON.parse;
  const decode = (reply) => (typeof reply === 'string' ? parse(reply) : reply);
  proto.postMessage = function postMessage(message) {
    return post.call(this, message).then(decode);
  };
})();
)js";

// Tells the page it runs inside this shell and whether the program takes
// updates.
constexpr const char kShellMarkerWithFeed[] =
    "window.__norvelShell = Object.freeze({ updateFeed: true });";
constexpr const char kShellMarkerWithoutFeed[] =
    "window.__norvelShell = Object.freeze({ updateFeed: false });";

// The answer to one script message, handed to WebKit on the main thread.
//
// A value crosses as its JSON text in one string, which kReplyDecodeScript
// parses in the page. WebKit copies a string between its processes in one
// piece, whereas an object it converts value by value on both sides: 0.3 s
// for the 8,000 rows of a board's subtasks.
Reply webkit_reply(WebKitScriptMessageReply* raw, JSCContext* js) {
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(raw);
  auto* context = JSC_CONTEXT(g_object_ref(js));
  // Reply calls its sink exactly once (an unanswered channel answers when it
  // is destroyed), so the references are released exactly once.
  return Reply([reply, context](Outcome outcome) {
    // The text is made on the answering thread (often an SQL worker), so the
    // main loop only hands it over.
    bool ok = outcome.ok();
    std::string text = ok ? to_json_text(outcome.value()) : outcome.error();
    on_main_thread([reply, context, ok, text = std::move(text)] {
      if (ok) {
        // JSON text holds no NUL byte: a NUL in a string is written \u0000.
        GObjectPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

}  // namespace

void AppImpl::install_message_handler(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandler).c_str(), nullptr);
  g_signal_connect(content, "script-message-with-reply-received::norvel",
                   G_CALLBACK(&AppImpl::on_script_message), this);
  WebKitUserScript* decode =
      webkit_user_script_new(kReplyDecodeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, decode);
  webkit_user_script_unref(decode);
  WebKitUserScript* marker =
      webkit_user_script_new(options_.update_feed ? kShellMarkerWithFeed : kShellMarkerWithoutFeed,
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, marker);
  webkit_user_script_unref(marker);
}

void AppImpl::send_to_channel(std::uint64_t channel, Json message) {
  std::string script = "window.__norvelIpc && window.__norvelIpc.dispatch(" +
                       std::to_string(channel) + ", " + to_json_text(message) + ")";
  on_main_thread([this, script = std::move(script)] {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void AppImpl::deliver(std::string_view event, const EventTarget* to, const Json& payload) {
  if (!view_) return;
  for (const Delivery& d : events_.recipients(event, to)) {
    std::string script = dispatch_script(d, event, payload);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

gboolean AppImpl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<AppImpl*>(self)->on_message(value, reply);
  return TRUE;
}

void AppImpl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  startup_mark("first command");
  Reply reply = webkit_reply(raw_reply, jsc_value_get_context(value));
  GCharPtr text(jsc_value_to_json(value, 0));
  Json message;
  try {
    if (text) message = parse_json(text.get());
  } catch (const JsonDepthError& error) {
    reply.reject(std::string("调用格式无效：") + error.what());
    return;
  } catch (const JsonSyntaxError&) {
  }
  auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) {
    reply.reject("调用格式无效");
    return;
  }
  std::string name = cmd->get<std::string>();
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (args.is_null()) args = Json::object();

  // The message carries no origin of its own: the page shown in the view is
  // the sender, and navigation never leaves the program's origin.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  config::PageOrigin origin = origin_of(uri ? uri : "");
  Route route = route_invocation(name, kMainLabel, origin);
  switch (route.kind) {
    case Route::Kind::kRefused:
      reply.reject(refusal_text(name));
      return;
    case Route::Kind::kOwnCommand:
      if (command_handler_) {
        command_handler_(*this, std::move(name), std::move(args), std::move(reply));
      } else {
        reply.reject("command " + name + " not found");
      }
      return;
    case Route::Kind::kPlugin:
      call_plugin(route.plugin, route.op, args, std::move(reply));
      return;
  }
}

void AppImpl::call_plugin(std::string_view plugin, std::string_view op, const Json& args,
                          Reply reply) {
  if (plugin == "window") return call_window_op(op, args, std::move(reply));
  if (plugin == "event") return call_event_op(op, args, std::move(reply));
  if (auto it = plugins_.find(plugin); it != plugins_.end()) {
    return it->second->call(op, args, std::move(reply));
  }
  reply.reject("本程序未提供此操作：plugin:" + std::string(plugin) + "|" + std::string(op));
}

void AppImpl::call_window_op(std::string_view op, const Json& args, Reply reply) {
  auto label = args.find("label");
  if (label == args.end() || !label->is_string() || *label != kMainLabel) {
    return reply.reject("找不到窗口：" + (label == args.end() ? std::string() : label->dump()));
  }
  if (!window_) return reply.reject(std::string(kMissingMainWindow));
  Json value;
  try {
    value = run_window_op(window_, op, args, last_press_);
  } catch (const std::exception& e) {
    return reply.reject(e.what());
  }
  reply.resolve(std::move(value));
}

void AppImpl::call_event_op(std::string_view op, const Json& args, Reply reply) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  auto event = text("event");
  if (!event) return reply.reject("事件名称无效");
  Json payload = args.contains("payload") ? args["payload"] : Json();

  if (op == "listen") {
    auto target = EventTarget::from_json(args.value("target", Json()));
    auto handler = args.find("handler");
    if (!target || handler == args.end() || !handler->is_number_integer()) {
      return reply.reject("事件监听参数无效");
    }
    return reply.resolve(events_.listen(*event, *target, handler->get<std::int64_t>()));
  }
  if (op == "unlisten") {
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) return reply.reject("事件监听编号无效");
    events_.unlisten(*event, id->get<std::uint64_t>());
    return reply.resolve(nullptr);
  }
  if (op == "emit") {
    deliver(*event, nullptr, payload);
    return reply.resolve(nullptr);
  }
  if (op == "emit_to") {
    auto target = EventTarget::from_json(args.value("target", Json()));
    if (!target) return reply.reject("事件目标无效");
    deliver(*event, &*target, payload);
    return reply.resolve(nullptr);
  }
  reply.reject("本程序未提供此操作：plugin:event|" + std::string(op));
}

}  // namespace norvel::shell
