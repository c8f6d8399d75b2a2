/*
 * Keeps one running instance per identifier with a lock file and a Unix socket in a private folder
 * of the user. acquire takes a non-blocking exclusive flock and records whether this process got
 * it; the holder then calls serve to listen, while a later launch calls forward to send its
 * arguments and working directory. A message is a 4-byte big-endian length followed by JSON. Each
 * accepted connection becomes a Peer that reads on the GLib main loop until the message is whole,
 * the connection fails or 500 ms pass, and then hands its result to finish, which removes the peer
 * and calls the handover callback.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace norvel::shell {

namespace {

// Bodies are capped at 1 MiB; a header that declares more fails the peer at once instead of
// buffering.
constexpr std::uint32_t kMaxMessage = 1 << 20;
constexpr std::size_t kHeaderSize = 4;
constexpr unsigned kReceiveLimitMs = 500;
// A launch writes its whole message at once, so only a peer that stalls
// stays pending; beyond this many the oldest goes.
constexpr std::size_t kMaxPendingPeers = 16;
// forward tries to connect every 20 ms for up to 1 s, which covers a primary that already holds
// the lock but has not yet bound its socket.
constexpr auto kForwardTimeout = std::chrono::milliseconds(1000);
constexpr auto kRetryInterval = std::chrono::milliseconds(20);

// Reads errno when it is called, so callers call it directly after the failing system call.
std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

sockaddr_un socket_address(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/instance.sock";
  // sun_path must also hold the terminating NUL, hence >=; the memcpy below copies size + 1 bytes
  // to include it.
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("instance socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send that writes 0 bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  // Compact output without ASCII escaping; invalid UTF-8 in an argument is replaced rather than
  // making dump throw.
  std::string body = nlohmann::json{{"args", handover.args}, {"cwd", handover.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(body.size());
  // Big-endian length: a 300-byte body (0x12C) gives the header bytes 0, 0, 1, 44.
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

std::optional<Handover> decode_handover(std::string_view json) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so returns
  // nullopt.
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto args = value.find("args");
  auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  Handover h;
  for (const auto& arg : *args) {
    // Any element that is not a string rejects the whole handover instead of being skipped.
    if (!arg.is_string()) return std::nullopt;
    h.args.push_back(arg.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

std::string instance_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is used only when it is absolute; otherwise the folder is in /tmp, with the
  // uid in its name so that users do not share it.
  std::string folder = runtime && runtime[0] == '/'
                           ? std::string(runtime) + "/" + identifier
                           : "/tmp/" + identifier + "-" + std::to_string(::getuid());
  // EEXIST is tolerated so that a folder from an earlier run is reused; the checks below decide
  // whether it may be.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(system_error("cannot create " + folder));
  }
  // Someone else's folder, or one that others may write to, could hold a
  // socket that is not ours.
  struct stat st {};
  // lstat rather than stat, so a symlink in place of the folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &st) != 0)
    throw std::runtime_error(system_error("cannot read " + folder));
  // 0077 catches any permission bit for group or others.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    throw std::runtime_error(folder + " is not a private folder of this user");
  }
  return folder;
}

SingleInstance::SingleInstance(std::string folder, UniqueFd lock, bool primary)
    : folder_(std::move(folder)), lock_(std::move(lock)), primary_(primary) {}

// One connection to the listening socket, read as its bytes arrive.
class SingleInstance::Peer {
 public:
  Peer(SingleInstance& owner, UniqueFd fd) : owner_(owner), fd_(std::move(fd)) {
    // Both sources point at this peer; the destructor removes both, so whichever finishes the peer
    // first also cancels the other.
    read_watch_ = g_unix_fd_add(fd_.get(), G_IO_IN, &Peer::on_readable, this);
    deadline_ = g_timeout_add(kReceiveLimitMs, &Peer::on_deadline, this);
  }
  ~Peer() {
    g_source_remove(read_watch_);
    g_source_remove(deadline_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  enum class Progress { kWaiting, kDone, kFailed };

  static gboolean on_readable(int, GIOCondition, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    Progress progress = peer->receive();
    if (progress == Progress::kWaiting) return G_SOURCE_CONTINUE;
    std::optional<Handover> handover;
    if (progress == Progress::kDone) {
      handover = decode_handover(std::string_view(peer->received_).substr(kHeaderSize));
    }
    // Destroys the peer and with it this source.
    peer->owner_.finish(peer, std::move(handover));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_deadline(gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    peer->owner_.finish(peer, std::nullopt);
    return G_SOURCE_REMOVE;
  }

  // Takes what the socket holds now without waiting for more.
  Progress receive() {
    char buffer[4096];
    for (;;) {
      // MSG_DONTWAIT keeps this from blocking; the loop drains the socket until EAGAIN and then
      // waits for the next readable event.
      ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kWaiting;
      if (n <= 0) return Progress::kFailed;  // closed before the message was whole
      received_.append(buffer, static_cast<std::size_t>(n));
      // Fewer than 4 bytes: the length is still unknown, so reading goes on.
      if (received_.size() < kHeaderSize) continue;
      auto* header = reinterpret_cast<const unsigned char*>(received_.data());
      std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                           (std::uint32_t{header[2]} << 8) | header[3];
      // Checked as soon as the header is whole, before any wait for the body.
      if (size > kMaxMessage) return Progress::kFailed;
      if (received_.size() >= kHeaderSize + size) {
        // Bytes beyond the declared size are dropped: with size 10 and 20 bytes received,
        // received_ becomes 14 bytes.
        received_.resize(kHeaderSize + size);
        return Progress::kDone;
      }
    }
  }

  SingleInstance& owner_;
  UniqueFd fd_;
  std::string received_;
  unsigned read_watch_ = 0;
  unsigned deadline_ = 0;
};

SingleInstance::~SingleInstance() {
  // Destroying the peers removes their read and deadline sources, so none of their callbacks can
  // reach this object afterwards.
  peers_.clear();
  if (watch_) g_source_remove(watch_);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& folder) {
  std::string path = folder + "/instance.lock";
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw std::runtime_error(system_error("cannot open " + path));
  // LOCK_NB returns at once; EWOULDBLOCK means another process holds the lock and this one is
  // secondary. The lock lasts as long as lock_ stays open.
  bool primary = ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
  if (!primary && errno != EWOULDBLOCK)
    throw std::runtime_error(system_error("cannot lock " + path));
  return std::unique_ptr<SingleInstance>(new SingleInstance(folder, std::move(lock), primary));
}

bool SingleInstance::forward(const Handover& handover) {
  sockaddr_un address = socket_address(folder_);
  std::string message = encode_handover(handover);
  auto deadline = std::chrono::steady_clock::now() + kForwardTimeout;
  do {
    // Each attempt uses a fresh socket, because a socket whose connect failed is not reliably
    // reusable.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // A failed write is final and not retried.
      return write_all(fd.get(), message);
    }
    std::this_thread::sleep_for(kRetryInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void SingleInstance::serve(std::function<void(Handover)> on_handover) {
  on_handover_ = std::move(on_handover);
  sockaddr_un address = socket_address(folder_);
  // Only the lock holder gets here, so a socket file left by a dead instance
  // is stale.
  ::unlink(address.sun_path);
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener_ ||
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 8) != 0) {
    throw std::runtime_error(system_error("cannot listen on " + std::string(address.sun_path)));
  }
  // on_connection is cast to GUnixFDSourceFunc, whose parameter types its own declaration spells
  // differently.
  watch_ = g_unix_fd_add(listener_.get(), G_IO_IN,
                         reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connection), this);
}

int SingleInstance::on_connection(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    // The listener is non-blocking, so accept4 fails once the queue is empty and the loop ends;
    // clients are non-blocking for the Peer's reads.
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client) break;
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the uid of the connecting process; a connection of another user is closed
    // by UniqueFd when the loop continues.
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid()) {
      continue;
    }
    self->accept_peer(std::move(client));
  }
  return G_SOURCE_CONTINUE;
}

void SingleInstance::accept_peer(UniqueFd fd) {
  // Destroying the oldest peer removes its sources and closes its connection without a handover.
  if (peers_.size() >= kMaxPendingPeers) peers_.pop_front();
  peers_.push_back(std::make_unique<Peer>(*this, std::move(fd)));
}

void SingleInstance::finish(Peer* peer, std::optional<Handover> handover) {
  // Destroys the peer; on_handover_ runs only after it is gone from peers_.
  peers_.remove_if([peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
  if (handover) on_handover_(std::move(*handover));
}

}  // namespace norvel::shell
