#include "config/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace norvel::config {
namespace {

namespace fs = std::filesystem;

std::string packed(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small table of its own, so that the resolver is tested apart from
// whatever the front-end build happens to emit.
class FixtureTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, text] : files_) {
      streams_.push_back(packed(text));
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back({files_[i].first, mime_type_for(files_[i].first),
                          reinterpret_cast<const unsigned char*>(streams_[i].data()),
                          streams_[i].size(), files_[i].second.size()});
    }
  }
  AssetTable table() const { return AssetTable(entries_, {"'sha256-x'"}); }

  std::vector<std::pair<std::string_view, std::string_view>> files_ = {
      {"/index.html", "<!doctype html><p>page"},
      {"/assets/index.js", "console.log(1)"},
      {"/assets/index.css", "p{}"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/a b.css", "spaced"},
  };
  std::vector<std::string> streams_;
  std::vector<EmbeddedAsset> entries_;
};

TEST_F(FixtureTable, ResolvesRequestPaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"/assets/index.js/", "/assets/index.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.css", "/a b.css"},
      {"/%zz", "/index.html"},
      {"/nope", "/index.html"},
      {"/assets/../etc/passwd", "/index.html"},
  };
  AssetTable t = table();
  for (const auto& [request, key] : cases) {
    EXPECT_EQ(t.resolve(request).value_or("<none>"), key) << "request " << request;
  }
}

TEST_F(FixtureTable, DecompressesWholeFiles) {
  AssetTable t = table();
  EXPECT_EQ(t.get("/assets/index.js"), "console.log(1)");
  EXPECT_EQ(t.get("/missing"), std::nullopt);
  EXPECT_EQ(t.find("/assets/index.css")->mime, "text/css");
}

TEST_F(FixtureTable, DamagedStreamIsAnErrorNotGarbage) {
  streams_[0][streams_[0].size() / 2] ^= 0x5a;
  streams_[0].resize(streams_[0].size() - 1);
  entries_[0].compressed_size = streams_[0].size();
  EXPECT_THROW(table().get("/index.html"), std::runtime_error);
}

TEST(AssetTableWithoutPage, ResolvesNothingUnknown) {
  AssetTable empty({}, {});
  EXPECT_EQ(empty.resolve("/anything"), std::nullopt);
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index.css"), "text/css");
  EXPECT_EQ(mime_type_for("/assets/x.unknown"), "application/octet-stream");
}

TEST(CspHash, IsTheStandardBase64OfSha256) {
  // echo -n abc | sha256sum | xxd -r -p | base64
  EXPECT_EQ(csp_sha256("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(csp_sha256("abc").size(), 53u);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table compiled into the program holds the front-end build byte for byte.
TEST(EmbeddedAssets, MatchTheFrontEndBuild) {
  AssetTable t = embedded_assets();
  fs::path dist = NORVEL_WEB_DIST_DIR;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    auto content = t.get(key);
    ASSERT_TRUE(content.has_value()) << key;
    EXPECT_EQ(*content, read_file(entry.path())) << key;
  }
  // Test builds add their fixture pages under /e2e/.
  auto fixtures = std::ranges::count_if(
      t.entries(), [](const EmbeddedAsset& a) { return a.path.starts_with("/e2e/"); });
  EXPECT_EQ(t.entries().size(), files + static_cast<std::size_t>(fixtures));
  // The page, its one module script and its stylesheet: the page loads no
  // code later, so a build that splits the script off into chunks fails here.
  EXPECT_EQ(files, 3u);

  // The page's script and stylesheet are keys of the table, and the page's
  // script hash is that of the script as served.
  std::string page = *t.get("/index.html");
  std::regex reference(R"#((?:src|href)="\.?(/assets/[^"]+)")#");
  int scripts = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
    std::string key = (*it)[1];
    ASSERT_NE(t.find(key), nullptr) << key;
    if (t.find(key)->mime == "text/javascript") {
      ++scripts;
      EXPECT_EQ(t.script_hashes("/index.html"), std::vector{csp_sha256(*t.get(key))});
    }
  }
  EXPECT_EQ(scripts, 1);
}

}  // namespace
}  // namespace norvel::config
