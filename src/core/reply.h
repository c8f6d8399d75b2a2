// The answer to one call of the page, and the channel that carries it.
//
// Every call that the page makes through the bridge (a program command or a
// "plugin:" operation) is answered exactly once, with a JSON value or with an
// error text. The channel may be answered from any thread; whoever creates it
// (the shell, the test host, a test) decides through its sink how the answer
// travels back, for instance by handing it to the main loop first.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace norvel {

// JSON that keeps the order of object members as written: records are
// answered with their members in declared order, rows in column order.
using Json = nlohmann::ordered_json;

// The compact JSON text of a value: a reply as it crosses to the page, and
// every JSON text the program stores (task versions, import snapshots).
// Texts read from a file may hold bytes that are not UTF-8 (anything that
// can write to the file may have put them there); each is written as U+FFFD
// instead of failing the whole text. Values that keep their members sorted
// are written the same way.
template <typename Value>
std::string to_json_text(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// A failure whose text is meant for the page as it stands. Bodies of commands
// may throw any std::exception; its what() becomes the error text.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// A reply value or an error text.
class Outcome {
 public:
  static Outcome success(Json value) { return Outcome(std::move(value)); }
  static Outcome failure(std::string text) { return Outcome(Error{std::move(text)}); }

  bool ok() const noexcept { return std::holds_alternative<Json>(state_); }
  // The reply value; only when ok().
  const Json& value() const { return std::get<Json>(state_); }
  // The error text; only when !ok().
  const std::string& error() const { return std::get<Error>(state_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit Outcome(Json value) : state_(std::move(value)) {}
  explicit Outcome(Error error) : state_(std::move(error)) {}
  std::variant<Json, Error> state_;
};

// Text of the answer that a channel gives by itself when it is destroyed
// unanswered, which only a fault inside a command can cause.
inline constexpr const char* kUnansweredText = "the command ended without answering";

// Carries the answer of one call. Move-only. The first send() passes the
// outcome to the sink; later sends do nothing. A channel destroyed before it
// was answered answers with kUnansweredText, so the page never waits forever.
class Reply {
 public:
  using Sink = std::function<void(Outcome)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  // Answers the channel held so far with kUnansweredText; what its sink
  // throws reaches the caller, after the new channel is in place.
  Reply& operator=(Reply&& other);
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void send(Outcome outcome);
  void resolve(Json value) { send(Outcome::success(std::move(value))); }
  void reject(std::string text) { send(Outcome::failure(std::move(text))); }

  // True once the channel has been answered (or moved from).
  bool answered() const noexcept { return !sink_; }

 private:
  Sink sink_;
};

}  // namespace norvel
