/*
 * Answers lookups into the compiled-in front-end table. Keys are found by an exact, linear match
 * on the path, and content is Brotli-decompressed into a buffer of its recorded size. resolve maps
 * a request path onto a key, falling back to "/index.html". The file also builds CSP hash sources
 * and picks a media type from a path's extension.
 */
#include "config/assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>

namespace norvel::config {

namespace {

// Value of one hex digit in either case, or -1 when the character is not one.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Needs two characters after the "%": "a%20b" becomes "a b", while a trailing "%4" or "%zz" is
    // copied as it is.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, a "/", so an encoded slash takes part in the lookup like a
        // real one.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries, std::vector<std::string> hashes)
    : entries_(entries), script_hashes_(std::move(hashes)) {}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Compares whole paths byte for byte; with duplicate paths the first entry wins.
  auto it = std::ranges::find(entries_, key, &EmbeddedAsset::path);
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (!asset) return std::nullopt;
  std::string out(asset->size, '\0');
  // The capacity goes in and the count written comes out. A stream that decodes shorter or fails
  // counts as damaged.
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset->compressed_size, asset->data, &decoded,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
    throw std::runtime_error("damaged embedded asset " + std::string(key));
  }
  return out;
}

// Every page gets the same list, so the page argument is ignored.
std::vector<std::string> AssetTable::script_hashes(std::string_view) const {
  // No page carries hashes of its own: the page has no inline script.
  return script_hashes_;
}

std::optional<std::string> AssetTable::resolve(std::string_view request_path) const {
  // Only one trailing slash goes, so "/docs/" becomes "/docs", then "/docs", "/docs.html" and
  // "/docs/index.html" are tried. "/" ends up as "/index.html", and "docs" gains its leading "/".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (find(candidate)) return candidate;
  }
  // Any path that matches no candidate is answered with the page when it exists.
  if (find("/index.html")) return std::string("/index.html");
  return std::nullopt;
}

std::string csp_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Base64 of the 32-byte digest takes 4 * 11 = 44 characters, plus one for the NUL that
  // EVP_EncodeBlock writes. n excludes that NUL.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'";
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"}, {".ttf", "font/ttf"},          {".webp", "image/webp"},
  };
  // Matching is case-sensitive and follows table order, so "/logo.PNG" gets the fallback type.
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(path, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace norvel::config
