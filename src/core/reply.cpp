#include "core/reply.h"

namespace norvel {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) send(Outcome::failure(kUnansweredText));
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) {
    try {
      send(Outcome::failure(kUnansweredText));
    } catch (...) {
      // A destructor must not throw; the sink's own failure has nowhere to go.
    }
  }
}

void Reply::send(Outcome outcome) {
  // Take the sink first: a sink that throws still counts as answered.
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(std::move(outcome));
}

}  // namespace norvel
