// Test support: a small HTTP/1.1 server on 127.0.0.1 that answers each path
// from a table, one connection at a time, on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace norvel::updater::testing {

// How the server answers one path; a path with no route gets 404 with "not found".
struct Route {
  int status = 200;
  std::string body;
  // Empty halves are skipped, so a one-byte body goes as a single chunk.
  bool chunked = false;  // no Content-Length: the body goes in two chunks
  std::chrono::milliseconds delay{0};
  // Chunks of the body again and again until the client hangs up.
  bool endless = false;
  // The body a byte at a time, this far apart.
  std::chrono::milliseconds trickle{0};
  // A Content-Length announced in place of the body's own.
  std::optional<std::uint64_t> announced_length = std::nullopt;
};

class HttpServer {
 public:
  // The address keeps port 0, so the system picks a free port and getsockname reads it back.
  HttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    // The thread starts only after port_ is set and the socket listens.
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is seen by serve within one 50 ms poll, or after any answer in progress notices it or
  // fails to send.
  ~HttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }
  // How many requests for the path have arrived.
  int asked(const std::string& path) {
    std::lock_guard lock(mutex_);
    return asked_[path];
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop check stop_ even when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Each connection is answered and closed before the next is accepted, so a slow route holds
      // up every other request.
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    // Reads only up to the end of the request headers; any request body is ignored.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path is the request line's second word, so a query string stays part of it and must
    // appear in the route's key.
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    Route route{.status = 404, .body = "not found"};
    {
      std::lock_guard lock(mutex_);
      // Counted even for paths with no route.
      ++asked_[path];
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    // The delay comes before any header, so it tests a client waiting for the response to begin.
    std::this_thread::sleep_for(route.delay);
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (route.status == 204) {
      send_all(client, head + "\r\n");
    } else if (route.endless) {
      send_all(client, head + "Transfer-Encoding: chunked\r\n\r\n");
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", route.body.size());
      // The same chunk of the whole body is sent again and again with no closing zero chunk, until
      // a send fails when the client hangs up or the server stops.
      while (!stop_ && send_all(client, size + route.body + "\r\n")) {
      }
    } else if (route.trickle.count() > 0) {
      // The announced length is the true one; only the pace is slow, one byte per send.
      send_all(client, head + "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n");
      for (char c : route.body) {
        if (stop_ || !send_all(client, std::string(1, c))) break;
        std::this_thread::sleep_for(route.trickle);
      }
    } else if (route.chunked) {
      send_all(client, head + "Transfer-Encoding: chunked\r\n\r\n");
      std::size_t half = route.body.size() / 2;
      for (std::string part : {route.body.substr(0, half), route.body.substr(half)}) {
        if (part.empty()) continue;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        send_all(client, size + part + "\r\n");
      }
      send_all(client, "0\r\n\r\n");
    } else {
      // An announced length that differs from the body lets a test send fewer or more bytes than
      // the header promises.
      std::uint64_t length = route.announced_length.value_or(route.body.size());
      send_all(client,
               head + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + route.body);
    }
  }

  static bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
      // the test process.
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> asked_;
  std::thread thread_;
};

}  // namespace norvel::updater::testing
