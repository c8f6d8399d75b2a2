// One running instance per user: the first launch takes an exclusive lock in
// the user's runtime folder and listens on a local socket beside it; a later
// launch finds the lock taken, hands its arguments and working directory
// over the socket and ends. The kernel drops the lock when the first
// instance dies, so the next launch becomes the first again.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/unique_fd.h"

namespace norvel::shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// Encodes a hand-over as one message: 4-byte big-endian length, then JSON.
std::string encode_handover(const Handover& handover);
// Decodes the JSON part; nothing when it is not a hand-over.
std::optional<Handover> decode_handover(std::string_view json);

// The folder for the lock and the socket: $XDG_RUNTIME_DIR/<identifier> when
// the runtime folder is set and absolute, else /tmp/<identifier>-<uid>. It is
// created with mode 0700 and must belong to this user. Throws
// std::runtime_error with the reason when it cannot be made safe.
std::string instance_folder(const std::string& identifier);

class SingleInstance {
 public:
  // Takes the lock in folder. Throws std::runtime_error when the lock file
  // cannot be opened; an instance whose lock is held elsewhere is secondary.
  static std::unique_ptr<SingleInstance> acquire(const std::string& folder);
  ~SingleInstance();

  bool primary() const { return primary_; }

  // Secondary: sends the hand-over, retrying for about a second while the
  // first instance has not started listening yet. False when nobody took it.
  bool forward(const Handover& handover);

  // Primary: listens on the socket and calls on_handover on the GLib main
  // context for every hand-over from a process of the same user. Connections
  // are read without blocking, so a peer that stalls never holds up the loop;
  // one that has not sent its whole message within half a second is dropped.
  void serve(std::function<void(Handover)> on_handover);

 private:
  class Peer;

  SingleInstance(std::string folder, UniqueFd lock, bool primary);
  static int on_connection(int fd, unsigned condition, void* self);
  void accept_peer(UniqueFd fd);
  // Ends the peer's connection; a complete hand-over goes to on_handover_.
  void finish(Peer* peer, std::optional<Handover> handover);

  std::string folder_;
  UniqueFd lock_;
  UniqueFd listener_;
  unsigned watch_ = 0;
  std::list<std::unique_ptr<Peer>> peers_;
  bool primary_;
  std::function<void(Handover)> on_handover_;
};

}  // namespace norvel::shell
