/*
 * Checks the configuration, the package information and the application context built from the
 * compiled-in values against the numbers the program expects. It also reads app.conf.json and the
 * front end's package.json from disk, so that the version in them agrees with the compiled one.
 * The icon tests go through build_app_context on the embedded table and through decode_icon on
 * buffers that are not images.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "config/app_context.h"

namespace norvel::config {
namespace {

// nlohmann::json::parse throws on a file that is missing or not JSON, so a bad path fails the test
// instead of comparing against null.
nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Pins every window field that build_configuration takes from the values, plus center and
// always_on_top, which stay at the struct defaults; a change to the values must change these
// expectations too.
TEST(Configuration, WindowDefinitionAsTheProgramCreatesIt) {
  Configuration c = build_configuration();
  EXPECT_EQ(c.product_name, "Norvel");
  EXPECT_EQ(c.identifier, "local.tavlo.prototype");
  const WindowDefinition& w = c.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Norvel");
  EXPECT_EQ(std::tuple(w.width, w.height, w.min_width, w.min_height),
            std::tuple(540, 520, 340, 320));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.always_on_top);
}

TEST(Configuration, PolicyAndUpdateEndpointUseTheServerOfTheBuild) {
  Configuration c = build_configuration();
  // The expected server is NORVEL_TEST_SERVER_BASE_URL, so the test holds for whichever server the
  // build names.
  std::string server = NORVEL_TEST_SERVER_BASE_URL;
  EXPECT_EQ(server_base_url(), server);
  EXPECT_EQ(c.csp, "default-src 'self'; connect-src 'self' " + server +
                       "; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(c.updater.endpoint, server + "/updates/{{target}}-{{arch}}/latest.json");
  EXPECT_EQ(c.updater.install_mode, "passive");
}

TEST(Configuration, PagePolicyAddsScriptSourcesAndKeepsTheConfiguredDirectives) {
  std::string configured = content_security_policy("https://example.test");
  // Tries one hash and then none; the empty list must still produce the script-src directive with
  // 'self'.
  std::string policy = page_policy(configured, {"'sha256-abc='"});
  EXPECT_EQ(policy, configured + "; script-src 'self' 'sha256-abc='");
  EXPECT_EQ(page_policy(configured, {}), configured + "; script-src 'self'");
}

// The version stands in the configuration, the package information, the
// front end's package and the page's copy of the configuration: all agree.
TEST(Configuration, VersionAgreesEverywhere) {
  PackageInfo p = build_package_info();
  EXPECT_EQ(p.version, "0.7.0");
  EXPECT_EQ(std::tuple(p.major, p.minor, p.patch), std::tuple(0, 7, 0));
  EXPECT_EQ(p.name, "Norvel");
  EXPECT_EQ(p.authors, "Tavlo");
  EXPECT_EQ(p.description, "Norvel tavlo");
  EXPECT_EQ(p.package_name, "tavlo");
  // The configuration and the package information each copy the version separately, so both are
  // compared; the two JSON files are read at test time, so a version changed in only one place
  // fails here.
  EXPECT_EQ(build_configuration().version, p.version);
  EXPECT_EQ(read_json(NORVEL_CONF_FILE)["version"], p.version);
  std::string web_package = std::string(NORVEL_SOURCE_DIR) + "/web/package.json";
  EXPECT_EQ(read_json(web_package)["version"], p.version);
}

TEST(DefaultWindowIcon, DecodesToThirtyTwoSquareRgba) {
  // The icon must decode to 32 by 32 RGBA, which is 32 * 32 * 4 = 4096 bytes; the same context
  // must also carry 107 command grants.
  AppContext context = build_app_context(embedded_assets());
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32);
  EXPECT_EQ(context.default_window_icon->height, 32);
  EXPECT_EQ(context.default_window_icon->pixels.size(), 32u * 32u * 4u);
  EXPECT_EQ(context.command_grants.size(), 107u);
}

TEST(DefaultWindowIcon, AbsentWhenTheArtworkCannotBeDecoded) {
  const unsigned char not_png[] = {1, 2, 3, 4};
  // A four-byte buffer that is not a PNG and an empty span both give no icon.
  EXPECT_FALSE(decode_icon(not_png, 32).has_value());
  EXPECT_FALSE(decode_icon({}, 32).has_value());
}

}  // namespace
}  // namespace norvel::config
