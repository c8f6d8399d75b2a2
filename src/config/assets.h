// The front end compiled into the program: the files of the Vite build, each
// stored as one Brotli stream, with the content-security hashes of the
// scripts. The table is generated at build time (embed_assets.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::config {

struct EmbeddedAsset {
  std::string_view path;      // request path from the site root, "/index.html"
  std::string_view mime;      // "text/html", "text/javascript", "text/css", ...
  const unsigned char* data;  // Brotli stream
  std::size_t compressed_size;
  std::size_t size;  // decompressed size
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> entries, std::vector<std::string> script_hashes);

  // The decompressed content of a key, or nothing when the key is unknown.
  // Throws std::runtime_error when the stored stream is damaged.
  std::optional<std::string> get(std::string_view key) const;

  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // Script hashes for a page: those of every page (the bundle's) together
  // with the page's own, of which no page has any.
  std::vector<std::string> script_hashes(std::string_view page) const;

  // The key that answers a request path: one trailing "/" removed, the rest
  // percent-decoded, an empty path standing for the page; then the path
  // itself, the path with ".html", the path with "/index.html" and finally
  // "/index.html". Nothing only when even the page is missing.
  std::optional<std::string> resolve(std::string_view request_path) const;

 private:
  std::span<const EmbeddedAsset> entries_;
  std::vector<std::string> script_hashes_;
};

// The table compiled into this program.
AssetTable embedded_assets();

// "'sha256-<base64 of the SHA-256 of bytes>'", the form a policy lists.
std::string csp_sha256(std::string_view bytes);

// The media type served for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace norvel::config
