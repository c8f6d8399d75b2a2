// One HTTP(S) GET through libcurl, with TLS verification on, a time limit
// for the whole transfer, a cut-off for a transfer that stalls, and a limit
// on the size of the body.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norvel::updater {

struct HttpReply {
  long status = 0;
  std::string body;  // empty when the body went to HttpStreaming::on_chunk
};

struct HttpLimits {
  long timeout_ms = 10000;
  // A larger body, announced or received, fails the transfer.
  std::uint64_t max_body_bytes = 64 * 1024;
  // Fewer than low_speed_bytes a second for low_speed_seconds in a row end
  // the transfer: a server that trickles holds nothing open for long.
  long low_speed_bytes = 1024;
  long low_speed_seconds = 30;
};

struct HttpStreaming {
  // Called once, before the first chunk of a 2xx reply (or at its end when
  // the body is empty), with the reply's Content-Length if it gave one.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  // Called for each chunk of a 2xx reply's body, which is then not kept;
  // false ends the transfer with an error.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// The reply, or the transport's error text. The body of a reply outside
// 2xx is never read. Redirects are followed to https addresses only.
std::variant<HttpReply, std::string> http_get(const std::string& url, const HttpLimits& limits,
                                              const HttpStreaming* streaming = nullptr);

}  // namespace norvel::updater
