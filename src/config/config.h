// The program's compiled-in configuration. Its values come from app.conf.json
// (the same file the page's bundle carries as its copy) and from the build
// settings NORVEL_SERVER_BASE_URL and NORVEL_UPDATE_PUBKEY.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvel::config {

// The one window the program has. Sizes are logical pixels.
struct WindowDefinition {
  std::string label;  // "main"
  std::string url;    // "index.html", a page among the embedded assets
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool skip_taskbar = false;
  // Values the definition leaves at their defaults, spelled out because a
  // GTK window has other defaults.
  bool center = false;
  bool maximized = false;
  bool always_on_top = false;
  bool focus = true;
};

struct UpdaterSettings {
  std::string endpoint;      // SERVER_BASE_URL + "/updates/{{target}}-{{arch}}/latest.json"
  std::string pubkey;        // base64 of a minisign public key; empty when the build has none
  std::string install_mode;  // "passive"
};

struct PackageInfo {
  std::string name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowDefinition window;
  std::string csp;  // the policy of app.security.csp, before the shell's additions
  std::string dev_url;
  std::string frontend_dist;
  UpdaterSettings updater;
};

// The base URL of the account and sync server: an http(s) origin without a
// trailing slash, fixed when the program is built.
std::string_view server_base_url();

// The configuration record. Building it cannot fail on the compiled-in values.
Configuration build_configuration();

// The package information; its version is parsed from the version text.
// Throws std::invalid_argument when that text is not MAJOR.MINOR.PATCH.
PackageInfo build_package_info();

// "default-src 'self'; connect-src 'self' <server>; img-src 'self' data:;
// style-src 'self' 'unsafe-inline'".
std::string content_security_policy(std::string_view server_base_url);

// The policy sent with a page: the configured one plus a script-src directive
// with 'self' and the given script hashes.
std::string page_policy(std::string_view configured, const std::vector<std::string>& script_hashes);

}  // namespace norvel::config
