// One HTTP(S) GET through libcurl, with TLS verification on and a time limit
// for the whole transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace norvel::updater {

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpStreaming {
  // Called once, before the first chunk of a 2xx reply (or at its end when
  // the body is empty), with the reply's Content-Length if it gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called for each chunk of a 2xx reply's body.
  std::function<void(std::size_t length)> on_chunk;
};

// The largest body kept in memory; a larger reply fails the transfer.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 30;

// The reply, or the transport's error text. Redirects are followed to https
// addresses only.
std::variant<HttpReply, std::string> http_get(const std::string& url, long timeout_ms,
                                              const HttpStreaming* streaming = nullptr);

}  // namespace norvel::updater
