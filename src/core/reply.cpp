#include "core/reply.h"

namespace norvel {

Reply& Reply::operator=(Reply&& other) {
  if (this != &other) {
    // The channel is handed over before the old one is answered: a sink that
    // throws then leaves this holding the new channel, and nothing unanswered.
    Sink old = std::exchange(sink_, std::exchange(other.sink_, nullptr));
    if (old) old(Outcome::failure(kUnansweredText));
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
