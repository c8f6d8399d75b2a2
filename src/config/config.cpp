/*
 * Assembles the program's configuration records from the compiled-in constants of config_values.h
 * and builds the content security policy text. build_configuration copies the product and window
 * values and derives both the policy and the update endpoint from server_base_url, so both follow
 * the server fixed at build time. build_package_info splits the version text at its first two dots
 * and hands each part to parse_version_part, which throws on any malformed part. page_policy keeps
 * no state and only extends the policy text it is given.
 */
#include "config/config.h"

#include <charconv>
#include <stdexcept>

#include "config_values.h"

namespace norvel::config {

namespace {

// Parses one number of the version; `whole` is used only in the error text. It rejects an empty
// part, text that from_chars cannot read or that overflows int, trailing characters such as the
// "3.4" left over when the version has a fourth number, and a leading zero in a part longer than
// one digit, so "0" passes but "07" throws.
int parse_version_part(std::string_view part, std::string_view whole) {
  int value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Semantic versions forbid leading zeros in their numbers.
  if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
      (part.size() > 1 && part[0] == '0')) {
    throw std::invalid_argument("invalid version: " + std::string(whole));
  }
  return value;
}

}  // namespace

std::string_view server_base_url() {
  return values::kServerBaseUrl;
}

std::string content_security_policy(std::string_view server) {
  std::string csp = "default-src 'self'; connect-src 'self' ";
  csp += server;
  csp += "; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
  return csp;
}

// Appends script-src 'self' and then each hash in the given order, separated by spaces; an empty
// list leaves just "script-src 'self'". For {"'sha256-abc='"} the result ends in "; script-src
// 'self' 'sha256-abc='". Hashes are inserted as given, so they must already carry their quotes.
std::string page_policy(std::string_view configured, const std::vector<std::string>& hashes) {
  std::string policy(configured);
  policy += "; script-src 'self'";
  for (const auto& hash : hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

Configuration build_configuration() {
  Configuration c;
  c.product_name = values::kProductName;
  c.version = values::kVersion;
  c.identifier = values::kIdentifier;

  WindowDefinition& w = c.window;
  w.label = "main";
  w.url = "index.html";
  w.title = values::kWindowTitle;
  w.width = values::kWindowWidth;
  w.height = values::kWindowHeight;
  w.min_width = values::kWindowMinWidth;
  w.min_height = values::kWindowMinHeight;
  w.visible = values::kWindowVisible;
  w.transparent = values::kWindowTransparent;
  w.decorations = values::kWindowDecorations;
  w.resizable = values::kWindowResizable;
  w.skip_taskbar = values::kWindowSkipTaskbar;

  // The policy and the update endpoint both come from server_base_url, so a build with another
  // server changes both together.
  c.csp = content_security_policy(server_base_url());
  c.dev_url = values::kDevUrl;
  c.frontend_dist = values::kFrontendDist;
  // {{target}} and {{arch}} stay in the text as written; nothing here fills them in.
  c.updater.endpoint = std::string(server_base_url()) + "/updates/{{target}}-{{arch}}/latest.json";
  c.updater.pubkey = values::kUpdatePubkey;
  c.updater.install_mode = "passive";
  return c;
}

PackageInfo build_package_info() {
  PackageInfo p;
  p.name = values::kProductName;
  p.version = values::kVersion;
  std::string_view v = p.version;
  // For "0.7.0" the dots sit at 1 and 3, which gives "0", "7" and "0". When there is no first dot,
  // second is npos as well, so one missing dot and two missing dots both reach the throw.
  auto first = v.find('.');
  auto second = first == std::string_view::npos ? first : v.find('.', first + 1);
  if (second == std::string_view::npos)
    throw std::invalid_argument("invalid version: " + p.version);
  p.major = parse_version_part(v.substr(0, first), v);
  p.minor = parse_version_part(v.substr(first + 1, second - first - 1), v);
  p.patch = parse_version_part(v.substr(second + 1), v);
  p.authors = values::kAuthors;
  p.description = values::kDescription;
  p.package_name = values::kPackageName;
  return p;
}

}  // namespace norvel::config
