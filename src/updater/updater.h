// The updater's three operations as the page calls them: check the feed,
// download and verify the offered package, and start it as the installer.
// Each runs to its end on the calling thread; failures throw UpdateError
// with an English text (the page shows its own sentences).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/resources.h"

namespace norvel::updater {

struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UpdaterOptions {
  std::string endpoint;  // with {{target}} and {{arch}} still in it
  std::string pubkey;    // base64 of the whole minisign .pub file
  std::string install_mode;
  std::string current_version;
  std::vector<std::string> own_args;
  // Where the private folder for a package to start is made.
  std::filesystem::path package_parent;
};

// The manifest address for this system.
std::string feed_url(const std::string& endpoint);

// Package addresses must use https, except on the loopback interface.
bool is_allowed_package_url(const std::string& url);

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<ResourceTable> resources);

  // Null when there is no newer version, else {rid, currentVersion, version,
  // date, body, rawJson}.
  nlohmann::ordered_json check(long timeout_ms);

  // Downloads the package of a pending update and verifies it; on_event gets
  // {event: "Started", data: {contentLength}}, then {event: "Progress",
  // data: {chunkLength}} per chunk, then {event: "Finished"}. Returns the id
  // of the verified bytes.
  std::uint64_t download(std::uint64_t update_rid, long timeout_ms,
                         const std::function<void(nlohmann::ordered_json)>& on_event);

  // Verifies the bytes again, writes them to a private file and starts it.
  // Returns once the installer runs; the caller then ends the program.
  void install(std::uint64_t update_rid, std::uint64_t bytes_rid, bool restart);

 private:
  UpdaterOptions options_;
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace norvel::updater
