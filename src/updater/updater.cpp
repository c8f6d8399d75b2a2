#include "updater/updater.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "updater/http_get.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/platform.h"
#include "updater/version.h"

namespace norvel::updater {

namespace {

using json = nlohmann::ordered_json;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string platform_key() {
  return std::string(kTarget) + "-" + std::string(kArch);
}

bool is_loopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

void verify(const std::string& pubkey, const std::string& signature, std::string_view bytes,
            const std::string& version) {
  if (auto fault = verify_package(pubkey, signature, bytes, version)) {
    throw UpdateError("signature check failed: " + std::string(describe(*fault)));
  }
}

}  // namespace

std::string feed_url(const std::string& endpoint) {
  std::string url = endpoint;
  replace_all(url, "{{target}}", kTarget);
  replace_all(url, "{{arch}}", kArch);
  return url;
}

bool is_allowed_package_url(const std::string& url) {
  CURLU* parsed = curl_url();
  bool allowed = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string_view s(scheme);
      allowed = s == "https" || (s == "http" && is_loopback(host));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return allowed;
}

Updater::Updater(UpdaterOptions options, std::shared_ptr<ResourceTable> resources)
    : options_(std::move(options)), resources_(std::move(resources)) {}

json Updater::check(long timeout_ms) {
  if (!kPlatformHasFeed) throw UpdateError("this system has no update feed");
  auto result = http_get(feed_url(options_.endpoint), timeout_ms);
  if (auto* error = std::get_if<std::string>(&result)) throw UpdateError(*error);
  const HttpReply& reply = std::get<HttpReply>(result);
  if (reply.status == 204) return nullptr;
  if (reply.status < 200 || reply.status > 299) {
    throw UpdateError("the feed answered with status " + std::to_string(reply.status));
  }
  json body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) throw UpdateError("the manifest is not JSON");
  auto read = read_manifest(body, platform_key(), kInstallerKind);
  if (auto* error = std::get_if<std::string>(&read)) throw UpdateError(*error);
  Manifest manifest = std::move(std::get<Manifest>(read));

  auto offered = parse_version(manifest.version);
  auto running = parse_version(options_.current_version);
  if (!running) throw UpdateError("the running version is not a semantic version");
  if (compare(*offered, *running) != std::strong_ordering::greater) return nullptr;

  json out = json::object();
  json date = manifest.pub_date ? json(*manifest.pub_date) : json(nullptr);
  json notes = manifest.notes ? json(*manifest.notes) : json(nullptr);
  json raw = manifest.raw;
  std::string version = manifest.version;
  std::uint64_t rid = resources_->add(PendingUpdate{std::move(manifest)});
  out["rid"] = rid;
  out["currentVersion"] = options_.current_version;
  out["version"] = version;
  out["date"] = date;
  out["body"] = notes;
  out["rawJson"] = raw;
  return out;
}

std::uint64_t Updater::download(std::uint64_t update_rid, long timeout_ms,
                                const std::function<void(json)>& on_event) {
  auto pending = resources_->get<PendingUpdate>(update_rid);
  if (!pending) throw UpdateError("no pending update with id " + std::to_string(update_rid));
  const Manifest& m = pending->manifest;
  if (!is_allowed_package_url(m.entry.url)) {
    throw UpdateError("the package address is not https: " + m.entry.url);
  }
  HttpStreaming streaming{
      .on_start =
          [&](std::optional<std::uint64_t> length) {
            on_event({{"event", "Started"},
                      {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
          },
      .on_chunk =
          [&](std::size_t length) {
            on_event({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
          }};
  auto result = http_get(m.entry.url, timeout_ms, &streaming);
  if (auto* error = std::get_if<std::string>(&result)) throw UpdateError(*error);
  HttpReply& reply = std::get<HttpReply>(result);
  if (reply.status < 200 || reply.status > 299) {
    throw UpdateError("the package server answered with status " + std::to_string(reply.status));
  }
  on_event({{"event", "Finished"}});
  verify(options_.pubkey, m.entry.signature, reply.body, m.version);
  return resources_->add(DownloadedPackage{m.version, m.entry.signature, std::move(reply.body)});
}

void Updater::install(std::uint64_t update_rid, std::uint64_t bytes_rid, bool restart) {
  auto pending = resources_->get<PendingUpdate>(update_rid);
  if (!pending) throw UpdateError("no pending update with id " + std::to_string(update_rid));
  auto package = resources_->get<DownloadedPackage>(bytes_rid);
  if (!package) throw UpdateError("no downloaded package with id " + std::to_string(bytes_rid));
  if (package->version != pending->manifest.version) {
    throw UpdateError("the downloaded package belongs to another update");
  }
  verify(options_.pubkey, package->signature, package->bytes, package->version);
  if (!is_installer_package(package->bytes)) {
    throw UpdateError("the package is not an installer for this system");
  }
  auto written =
      write_private_package(options_.package_parent, package->bytes, [&](std::string_view landed) {
        return !verify_package(options_.pubkey, package->signature, landed, package->version) &&
               is_installer_package(landed);
      });
  if (!written.error.empty()) throw UpdateError(written.error);

  std::vector<std::string> args;
  if (restart) {
    args = installer_arguments(options_.install_mode, options_.own_args);
  } else {
    args = installer_arguments(options_.install_mode, {});
    args.erase(args.end() - 2, args.end());  // without --restart --args
  }
  if (auto error = start_installer(written.file, args)) throw UpdateError(*error);
}

}  // namespace norvel::updater
