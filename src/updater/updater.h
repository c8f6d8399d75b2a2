// The updater's three operations as the page calls them: check the feed,
// download and verify the offered package, and start it as the installer.
// Each runs to its end on the calling thread; failures throw UpdateError
// with an English text (the page shows its own sentences).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "updater/http_get.h"
#include "updater/resources.h"

namespace norvel::updater {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The manifest is a few hundred bytes; a reply larger than this is no
// manifest and is not read on.
inline constexpr std::uint64_t kMaxManifestBytes = 64 * 1024;
// A hundred times a real package (under 1 MiB), which goes to a file, not
// to memory.
inline constexpr std::uint64_t kMaxPackageBytes = 64 * 1024 * 1024;

// The time limits the page may ask for, in milliseconds: the check and the
// download default to 10 s and 300 s.
inline constexpr long kMinTimeoutMs = 1000;
inline constexpr long kMaxCheckTimeoutMs = 60 * 1000;
inline constexpr long kMaxDownloadTimeoutMs = 30 * 60 * 1000;

// Why a build without an update key takes no updates: it could verify no
// package, so it asks no feed.
inline constexpr std::string_view kNoUpdateKey = "this build has no update key; updates are off";

// The page's "timeout" argument held within [kMinTimeoutMs, max_ms]; a
// missing, non-numeric or non-positive value gives fallback_ms.
long timeout_from_page(const nlohmann::ordered_json& args, long fallback_ms, long max_ms);

struct UpdaterOptions {
  std::string endpoint;  // with {{target}} and {{arch}} still in it
  std::string pubkey;    // base64 of the whole minisign .pub file
  std::string install_mode;
  std::string current_version;
  std::vector<std::string> own_args;
  // The running program's file, which the installer starts again when the
  // update fails.
  std::filesystem::path running_program;
  // Where the private folder for a downloaded package is made.
  std::filesystem::path package_parent;
  // Plain http to the loopback interface, for the test builds' local feed.
  bool allow_loopback_http = false;
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  // A transfer slower than 1 KiB/s for this long ends.
  long low_speed_seconds = 30;
};

// The manifest address for this system.
std::string feed_url(const std::string& endpoint);

// The feed and the packages must use https; with allow_loopback_http also
// plain http on the loopback interface.
bool is_allowed_url(const std::string& url, bool allow_loopback_http);

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<ResourceTable> resources);

  // Null when there is no newer version, else {rid, currentVersion, version,
  // date, body, rawJson}.
  nlohmann::ordered_json check(long timeout_ms);

  // Downloads the package of a pending update into a private file and
  // verifies it there; on_event gets {event: "Started", data:
  // {contentLength}}, then {event: "Progress", data: {chunkLength}} per
  // chunk, then {event: "Finished"}. Returns the id of the verified package.
  std::uint64_t download(std::uint64_t update_rid, long timeout_ms,
                         const std::function<void(nlohmann::ordered_json)>& on_event);

  // Verifies the package file again and starts it. Returns once the
  // installer runs, which from then on owns the file; the caller then ends
  // the program.
  void install(std::uint64_t update_rid, std::uint64_t bytes_rid, bool restart);

 private:
  HttpLimits limits(long timeout_ms, std::uint64_t max_body_bytes) const;

  UpdaterOptions options_;
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace norvel::updater
