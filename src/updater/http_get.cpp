/*
 * Runs one GET with libcurl, either collecting the body in memory or passing it chunk by chunk to
 * the caller's streaming callbacks. on_data is curl's write callback and shares a Transfer with
 * http_get. On each chunk it checks the status and the size limit and records in flags why it
 * stopped. After curl_easy_perform, http_get reads those flags to choose the outcome: a non-2xx
 * reply returns as an HttpReply with an empty body, and other failures return as a string.
 */
#include "updater/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace norvel::updater {

namespace {

// Lets unique_ptr release the easy handle on every return path of http_get.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

constexpr std::string_view kTooLarge = "the reply is too large";

struct Transfer {
  CURL* curl = nullptr;
  const HttpStreaming* streaming = nullptr;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t received = 0;
  std::string body;
  bool started = false;
  bool too_large = false;
  bool unsuccessful = false;  // a reply outside 2xx, whose body nobody reads
  bool refused = false;       // on_chunk said no

  // Stays 0 while no response has been received.
  long status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // curl reports -1 when the length is unknown, which becomes none.
  std::optional<std::uint64_t> content_length() const {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
  }

  // on_start fires at most once: on the first accepted chunk, or after the transfer for a 2xx
  // reply whose body was empty.
  void start() {
    if (started) return;
    started = true;
    if (streaming && streaming->on_start) streaming->on_start(content_length());
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  long status = t->status();
  // Returning 0 aborts the transfer. http_get then sees unsuccessful and returns the status with
  // an empty body instead of curl's write error.
  if (status < 200 || status > 299) {
    t->unsuccessful = true;
    return 0;
  }
  // A server that announces more than the limit is not read at all, and one
  // that sends more than the limit is cut off there.
  auto announced = t->content_length();
  // received never exceeds max_body_bytes, so the subtraction cannot wrap. For example, with a
  // limit of 100, 90 received and a chunk of 20, 20 > 10 sets too_large.
  if ((announced && *announced > t->max_body_bytes) || length > t->max_body_bytes - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += length;
  if (!t->streaming) {
    t->body.append(data, length);
    return length;
  }
  t->start();
  if (t->streaming->on_chunk && !t->streaming->on_chunk(std::string_view(data, length))) {
    t->refused = true;
    return 0;
  }
  return length;
}

}  // namespace

std::variant<HttpReply, std::string> http_get(const std::string& url, const HttpLimits& limits,
                                              const HttpStreaming* streaming) {
  static std::once_flag init;
  // call_once runs curl_global_init once per process, even when threads call http_get at the same
  // time.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::string("cannot start an HTTP transfer");
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.streaming = streaming;
  transfer.max_body_bytes = limits.max_body_bytes;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Stops libcurl from using signals for its timeouts, as a multithreaded process needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limits.timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds);
  // Lets curl itself refuse a body by its announced size; the CURLE_FILESIZE_EXCEEDED this
  // produces is mapped to the same text as too_large.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // At most 5 redirects are followed, and a redirect may lead only to https.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  CURLcode code = curl_easy_perform(c);
  // The flags are checked before code because an abort from on_data makes curl return a write
  // error whose text would hide the reason.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::string(kTooLarge);
  if (transfer.refused) return std::string("the body could not be kept");
  if (transfer.unsuccessful) return HttpReply{.status = transfer.status(), .body = {}};
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  HttpReply reply;
  reply.status = transfer.status();
  // A 2xx reply with an empty body never reaches on_data, so on_start fires here; start ignores a
  // second call.
  if (streaming && reply.status >= 200 && reply.status <= 299) transfer.start();
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace norvel::updater
