/*
 * Carries an update through three steps that the page drives by resource id: check fetches the
 * feed's manifest for this platform and, when it offers a strictly newer version, stores a
 * PendingUpdate and returns its id with the version details; download streams that update's
 * package into a private PackageFile, reports Started, Progress and Finished events, verifies the
 * signature and stores a DownloadedPackage; install checks both ids belong together, verifies
 * again, checks the file's header, hands the file over and starts the installer. Every failure is
 * thrown as an UpdateError, and each address is first checked to be https, or loopback http when
 * allowed.
 */
#include "updater/updater.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>

#include "updater/http_get.h"
#include "updater/minisign.h"
#include "updater/package.h"
#include "updater/platform.h"
#include "updater/version.h"

namespace norvel::updater {

namespace {

using json = nlohmann::ordered_json;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes after the inserted text, so a replacement that contains the pattern is not
  // matched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

std::string platform_key() {
  // On x86_64 this is "linux-x86_64", the manifest entry read for this system.
  return std::string(kTarget) + "-" + std::string(kArch);
}

bool is_loopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return host == "localhost" || host == "[::1]";
}

void verify(const std::string& pubkey, const std::string& signature,
            const std::filesystem::path& file, const std::string& version) {
  // A signature fault becomes an exception, so callers stop at the first bad check.
  if (auto fault = verify_package_file(pubkey, signature, file, version)) {
    throw UpdateError("signature check failed: " + std::string(describe(*fault)));
  }
}

}  // namespace

// With the build's constants, "{{target}}-{{arch}}" in the endpoint becomes "linux-x86_64"; text
// without the placeholders is returned unchanged.
std::string feed_url(const std::string& endpoint) {
  std::string url = endpoint;
  replace_all(url, "{{target}}", kTarget);
  replace_all(url, "{{arch}}", kArch);
  return url;
}

long timeout_from_page(const json& args, long fallback_ms, long max_ms) {
  auto it = args.find("timeout");
  if (it == args.end() || !it->is_number()) return fallback_ms;
  double ms = it->get<double>();
  // Zero, negatives and NaN all fail this test and fall back to the default.
  if (!(ms > 0)) return fallback_ms;
  // Compared as doubles first: a huge value never reaches the conversion.
  if (ms >= static_cast<double>(max_ms)) return max_ms;
  // A fraction is truncated, for example 2500.7 becomes 2500, and anything below kMinTimeoutMs is
  // raised to it.
  return std::max(kMinTimeoutMs, static_cast<long>(ms));
}

bool is_allowed_url(const std::string& url, bool allow_loopback_http) {
  CURLU* parsed = curl_url();
  bool allowed = false;
  // An address curl cannot parse, or one without a scheme or host, stays disallowed.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string_view s(scheme);
      allowed = s == "https" || (allow_loopback_http && s == "http" && is_loopback(host));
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
  // The checks come before any network access, so a missing feed, a missing key or a non-https
  // address fails without a request.
  if (!kPlatformHasFeed) throw UpdateError("this system has no update feed");
  if (options_.pubkey.empty()) throw UpdateError(std::string(kNoUpdateKey));
  std::string url = feed_url(options_.endpoint);
  if (!is_allowed_url(url, options_.allow_loopback_http)) {
    throw UpdateError("the feed address is not https: " + url);
  }
  auto result = http_get(url, limits(timeout_ms, options_.max_manifest_bytes));
  if (auto* error = std::get_if<std::string>(&result)) throw UpdateError(*error);
  const HttpReply& reply = std::get<HttpReply>(result);
  // A 204 reply means the feed offers no update.
  if (reply.status == 204) return nullptr;
  if (reply.status < 200 || reply.status > 299) {
    throw UpdateError("the feed answered with status " + std::to_string(reply.status));
  }
  // Parsing without exceptions yields a discarded value for bad JSON, which is turned into an
  // UpdateError here.
  json body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) throw UpdateError("the manifest is not JSON");
  auto read = read_manifest(body, platform_key(), kInstallerKind);
  if (auto* error = std::get_if<std::string>(&read)) throw UpdateError(*error);
  Manifest manifest = std::move(std::get<Manifest>(read));

  auto offered = parse_version(manifest.version);
  auto running = parse_version(options_.current_version);
  if (!running) throw UpdateError("the running version is not a semantic version");
  // Only a strictly newer version is offered; an equal or older one yields null like a 204.
  if (compare(*offered, *running) != std::strong_ordering::greater) return nullptr;

  json out = json::object();
  // The values for the page are copied out before the manifest is moved into the resource table.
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

HttpLimits Updater::limits(long timeout_ms, std::uint64_t max_body_bytes) const {
  // The transfer counts as stalled when it falls below 1024 bytes per second for the configured
  // number of seconds.
  return HttpLimits{.timeout_ms = timeout_ms,
                    .max_body_bytes = max_body_bytes,
                    .low_speed_bytes = 1024,
                    .low_speed_seconds = options_.low_speed_seconds};
}

std::uint64_t Updater::download(std::uint64_t update_rid, long timeout_ms,
                                const std::function<void(json)>& on_event) {
  // The pending update is shared with the table, so closing the id during the download does not
  // free the manifest in use.
  auto pending = resources_->get<PendingUpdate>(update_rid);
  if (!pending) throw UpdateError("no pending update with id " + std::to_string(update_rid));
  const Manifest& m = pending->manifest;
  if (!is_allowed_url(m.entry.url, options_.allow_loopback_http)) {
    throw UpdateError("the package address is not https: " + m.entry.url);
  }
  auto created = PackageFile::create(options_.package_parent);
  if (auto* error = std::get_if<std::string>(&created)) throw UpdateError(*error);
  // Removed again with its folder on every failure below.
  std::unique_ptr<PackageFile> file = std::move(std::get<std::unique_ptr<PackageFile>>(created));
  HttpStreaming streaming{
      .on_start =
          [&](std::optional<std::uint64_t> length) {
            on_event({{"event", "Started"},
                      {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
          },
      .on_chunk =
          [&](std::string_view chunk) {
            // A failed write returns false to http_get instead of reporting progress.
            if (!file->write(chunk)) return false;
            on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
            return true;
          }};
  auto result = http_get(m.entry.url, limits(timeout_ms, options_.max_package_bytes), &streaming);
  if (auto* error = std::get_if<std::string>(&result)) throw UpdateError(*error);
  const HttpReply& reply = std::get<HttpReply>(result);
  if (reply.status < 200 || reply.status > 299) {
    throw UpdateError("the package server answered with status " + std::to_string(reply.status));
  }
  // The file is flushed and closed only after a successful status, and before Finished is
  // reported.
  if (!file->finish()) throw UpdateError("cannot write " + file->path().string());
  on_event({{"event", "Finished"}});
  // Verification follows the Finished event; if it fails, the unique_ptr removes the file and its
  // folder as the exception leaves.
  verify(options_.pubkey, m.entry.signature, file->path(), m.version);
  return resources_->add(DownloadedPackage{m.version, m.entry.signature, std::move(file)});
}

void Updater::install(std::uint64_t update_rid, std::uint64_t bytes_rid, bool restart) {
  auto pending = resources_->get<PendingUpdate>(update_rid);
  if (!pending) throw UpdateError("no pending update with id " + std::to_string(update_rid));
  auto package = resources_->get<DownloadedPackage>(bytes_rid);
  if (!package) throw UpdateError("no downloaded package with id " + std::to_string(bytes_rid));
  // Ids from different checks must not be mixed: the package's version must match the pending
  // update's.
  if (package->version != pending->manifest.version) {
    throw UpdateError("the downloaded package belongs to another update");
  }
  const std::filesystem::path& file = package->file->path();
  // Verified again because the file may have changed on disk since the download.
  verify(options_.pubkey, package->signature, file, package->version);
  // Four bytes cover both accepted headers: "#!" and the ELF magic.
  if (!is_installer_package(package->file->head(4))) {
    throw UpdateError("the package is not an installer for this system");
  }
  auto args = installer_arguments(options_.install_mode, restart, options_.running_program,
                                  options_.own_args);
  // Started or not, the file is no longer this resource's to remove: the
  // installer removes it when done, start_installer when it cannot start.
  package->file->hand_over();
  if (auto error = start_installer(file, args)) throw UpdateError(*error);
}

}  // namespace norvel::updater
