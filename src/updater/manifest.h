// The update manifest that the feed serves as latest.json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norvel::updater {

// Where this system's package lies and its minisign signature (base64 of
// the whole .minisig file).
struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformEntry entry;
  nlohmann::ordered_json raw;
};

// Reads a manifest for the platform key ("linux-x86_64"): the entry under
// "<key>-<installer kind>" wins over the one under "<key>"; a manifest
// without "platforms" serves one system with "url" and "signature" at its
// top level. The error is an English text for the log.
std::variant<Manifest, std::string> read_manifest(const nlohmann::ordered_json& json,
                                                  std::string_view platform_key,
                                                  std::string_view installer_kind);

// True for an RFC 3339 date-time such as "2026-12-13T18:00:00Z" or
// "2026-12-13T18:00:00.5+08:00".
bool is_rfc3339(std::string_view text);

}  // namespace norvel::updater
