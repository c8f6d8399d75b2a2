#include "updater/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace norvel::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  const HttpStreaming* streaming = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;

  bool successful() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
  }

  void start() {
    if (started) return;
    started = true;
    if (!streaming || !streaming->on_start) return;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    streaming->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t->body.size() + length > kMaxBodyBytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, length);
  if (t->streaming && t->successful()) {
    t->start();
    if (t->streaming->on_chunk) t->streaming->on_chunk(length);
  }
  return length;
}

}  // namespace

std::variant<HttpReply, std::string> http_get(const std::string& url, long timeout_ms,
                                              const HttpStreaming* streaming) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::string("cannot start an HTTP transfer");
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.streaming = streaming;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  CURLcode code = curl_easy_perform(c);
  if (transfer.too_large) return std::string("the reply is too large");
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));

  HttpReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  if (streaming && transfer.successful()) transfer.start();
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace norvel::updater
