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

constexpr std::uint32_t kMaxMessage = 1 << 20;
constexpr auto kForwardTimeout = std::chrono::milliseconds(1000);
constexpr auto kRetryInterval = std::chrono::milliseconds(20);

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

sockaddr_un socket_address(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder + "/instance.sock";
  if (path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("instance socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string body = nlohmann::json{{"args", handover.args}, {"cwd", handover.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + body;
}

std::optional<Handover> decode_handover(std::string_view json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto args = value.find("args");
  auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) {
    return std::nullopt;
  }
  Handover h;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    h.args.push_back(arg.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

std::string instance_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime && runtime[0] == '/'
                           ? std::string(runtime) + "/" + identifier
                           : "/tmp/" + identifier + "-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(system_error("cannot create " + folder));
  }
  // Someone else's folder, or one that others may write to, could hold a
  // socket that is not ours.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    throw std::runtime_error(system_error("cannot read " + folder));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    throw std::runtime_error(folder + " is not a private folder of this user");
  }
  return folder;
}

SingleInstance::SingleInstance(std::string folder, UniqueFd lock, bool primary)
    : folder_(std::move(folder)), lock_(std::move(lock)), primary_(primary) {}

SingleInstance::~SingleInstance() {
  if (watch_) g_source_remove(watch_);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& folder) {
  std::string path = folder + "/instance.lock";
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw std::runtime_error(system_error("cannot open " + path));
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
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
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
  watch_ = g_unix_fd_add(listener_.get(), G_IO_IN,
                         reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), this);
}

int SingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  for (;;) {
    UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) break;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::getuid()) {
      continue;
    }
    // A launch writes its whole message right after connecting; a client
    // that stalls is dropped instead of holding up the window.
    timeval timeout{0, 500 * 1000};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    unsigned char header[4];
    if (!read_all(client.get(), reinterpret_cast<char*>(header), sizeof header)) continue;
    std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                         (std::uint32_t{header[2]} << 8) | header[3];
    if (size > kMaxMessage) continue;
    std::string body(size, '\0');
    if (!read_all(client.get(), body.data(), size)) continue;
    if (auto handover = decode_handover(body)) self->on_handover_(std::move(*handover));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace norvel::shell
