/*
 * Exercises Updater end to end against a local HTTP server and a signing key made once for the
 * suite. Each test serves a manifest and a package, then calls check, download and install in that
 * order: download takes the rid that check returns, and install takes the one that download
 * returns. The fixture's resource table is where the tests look for what the updater keeps. Its
 * temporary folder, passed as package_parent, is where they count the files left behind. Failures
 * are read through error_of, which turns a thrown UpdateError into its text.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/test_util.h"
#include "updater/test_http_server.h"
#include "updater/test_signing.h"

namespace norvel::updater {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Route;
using testing::SigningKey;
using testing::TempDir;

// The endpoint below with {{target}} and {{arch}} filled in for this system; every check in these
// tests asks this path.
constexpr const char* kFeed = "/updates/linux-x86_64/latest.json";

class UpdaterTest : public ::testing::Test {
 protected:
  // One key for the whole suite, since every test signs with it; the static pointer is freed once
  // after the last test.
  static void SetUpTestSuite() { key_ = new SigningKey(); }
  static void TearDownTestSuite() { delete key_; }

  // Each test starts with a fresh updater, resource table and folder; the feed and package routes
  // are set by offer.
  UpdaterTest() { updater_ = make_updater({}); }

  // An updater of the test feed; adjust changes its options first.
  std::unique_ptr<Updater> make_updater(const std::function<void(UpdaterOptions&)>& adjust) {
    // A new table each time, so after a test calls make_updater, resources_ shows the newest
    // updater's table, not the one the earlier updater still holds.
    resources_ = std::make_shared<ResourceTable>();
    // The space in running_program and the two-word argument check that install passes each as one
    // argument, unsplit.
    UpdaterOptions options{.endpoint = server_.url("/updates/{{target}}-{{arch}}/latest.json"),
                           .pubkey = key_->public_key(),
                           .install_mode = "passive",
                           .current_version = "0.7.0",
                           .own_args = {"--flag", "two words"},
                           .running_program = "/opt/old version/norvel",
                           .package_parent = folder_.path(),
                           .allow_loopback_http = true};
    if (adjust) adjust(options);
    return std::make_unique<Updater>(std::move(options), resources_);
  }

  // What the updater left in the folder of its package files.
  std::size_t files_left() const {
    // Counts every entry in package_parent, so zero also means no private folder was left behind,
    // not only no file.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder_.path()), {}));
  }

  // Serves a manifest offering version with the package at /setup.run,
  // signed with a trusted comment naming signed_version.
  void offer(const std::string& version, const std::string& package,
             const std::string& signed_version, bool chunked = false) {
    // signed_version goes into the trusted comment; passing a different value from version builds
    // a replayed package.
    std::string signature = key_->sign(package, "timestamp:1\tversion:" + signed_version);
    json manifest = {
        {"version", version},
        {"pub_date", "2026-12-13T18:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url("/setup.run")}, {"signature", signature}}}}}};
    server_.set(kFeed, Route{.status = 200, .body = manifest.dump()});
    server_.set("/setup.run", Route{.status = 200, .body = package, .chunked = chunked});
  }

  // Returns an empty string when call throws nothing; only UpdateError is caught, so any other
  // exception fails the test instead.
  std::string error_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "";
  }

  static SigningKey* key_;
  HttpServer server_;
  TempDir folder_;
  std::shared_ptr<ResourceTable> resources_;
  std::unique_ptr<Updater> updater_;
  // Starts with a shell line and is about 200 KB, so the download arrives in more than one chunk
  // and install accepts it.
  const std::string package_ = "#!/bin/sh\nexit 0\n" + std::string(200000, '#');
};
SigningKey* UpdaterTest::key_ = nullptr;

TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
  offer("0.7.1", package_, "0.7.1");
  json reply = updater_->check(10000);
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["currentVersion"], "0.7.0");
  EXPECT_EQ(reply["version"], "0.7.1");
  EXPECT_EQ(reply["date"], "2026-12-13T18:00:00Z");
  EXPECT_TRUE(reply["body"].is_null());
  EXPECT_EQ(reply["rawJson"]["version"], "0.7.1");
  EXPECT_TRUE(resources_->get<PendingUpdate>(reply["rid"].get<std::uint64_t>()));

  // Equal, older and a pre-release of the running version: "0.7.0-rc.1" orders below "0.7.0", so
  // none of them is newer.
  for (const char* version : {"0.7.0", "0.6.9", "0.7.0-rc.1"}) {
    offer(version, package_, version);
    EXPECT_TRUE(updater_->check(10000).is_null()) << version;
  }
  // A 204 with no body means no update and is no error.
  server_.set(kFeed, Route{.status = 204, .body = ""});
  EXPECT_TRUE(updater_->check(10000).is_null());
  // Only the first check, the one that offered a newer version, left a pending update in the
  // table; null replies add none.
  EXPECT_EQ(resources_->size(), 1u);
}

TEST_F(UpdaterTest, ABuildWithoutAKeyAsksNoFeed) {
  offer("0.7.1", package_, "0.7.1");
  // The feed is already served, so a request count of zero shows the keyless build failed before
  // asking it.
  auto keyless = make_updater([](UpdaterOptions& options) { options.pubkey.clear(); });
  EXPECT_EQ(error_of([&] { keyless->check(10000); }), kNoUpdateKey);
  EXPECT_EQ(server_.asked(kFeed), 0);
  // The same feed, asked by a build with a key.
  EXPECT_TRUE(updater_->check(10000).is_object());
  EXPECT_EQ(server_.asked(kFeed), 1);
}

TEST_F(UpdaterTest, CheckFailsOnEveryBadReply) {
  struct Case {
    const char* name;
    Route route;
    long timeout_ms;
  };
  // Every case must throw. With a time limit of 150 ms, below kMinTimeoutMs, the limit is not
  // raised here, because only timeout_from_page applies the bounds. The announced case sends 2
  // bytes under a 2^40 Content-Length. The endless cases get 60 s, so a size limit or a failing
  // status has to end them.
  const Case cases[] = {
      {"not found", Route{.status = 404, .body = ""}, 10000},
      {"server error", Route{.status = 500, .body = "{}"}, 10000},
      {"not JSON", Route{.status = 200, .body = "<html>"}, 10000},
      {"no entry", Route{.status = 200, .body = R"({"version":"0.7.1","platforms":{}})"}, 10000},
      {"time limit", Route{.status = 204, .body = "", .chunked = false, .delay = 600ms}, 150},
      {"larger than a manifest",
       Route{.status = 200, .body = std::string(kMaxManifestBytes + 1, ' ')}, 10000},
      {"announced larger than a manifest",
       Route{.status = 200, .body = "{}", .announced_length = std::uint64_t{1} << 40}, 10000},
      {"endless", Route{.status = 200, .body = std::string(4096, ' '), .endless = true}, 60000},
      {"endless error page", Route{.status = 500, .body = "error", .endless = true}, 60000},
  };
  for (const Case& c : cases) {
    server_.set(kFeed, c.route);
    EXPECT_NE(error_of([&] { updater_->check(c.timeout_ms); }), "") << c.name;
  }
}

TEST_F(UpdaterTest, DownloadReportsProgressInOrderAndKeepsVerifiedBytes) {
  // Once with a Content-Length and once chunked; without a length, Started reports contentLength
  // as null.
  for (bool chunked : {false, true}) {
    offer("0.7.1", package_, "0.7.1", chunked);
    std::uint64_t rid = updater_->check(10000)["rid"];
    std::vector<json> events;
    std::uint64_t bytes = updater_->download(rid, 10000, [&](json e) { events.push_back(e); });

    // At least Started, one Progress and Finished; the Progress lengths in between must add up to
    // the whole package.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["data"]["contentLength"],
              chunked ? json(nullptr) : json(package_.size()));
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      received += events[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package_.size());
    auto kept = resources_->get<DownloadedPackage>(bytes);
    ASSERT_TRUE(kept);
    EXPECT_EQ(testing::read_file(kept->file->path()), package_);
    // Released, the package file goes with its folder.
    std::filesystem::path folder = kept->file->path().parent_path();
    // The test drops its own hold on the package first, so the close is what removes the file and
    // its private folder.
    kept.reset();
    resources_->close(bytes);
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

TEST_F(UpdaterTest, DownloadRefusesWhatDoesNotVerify) {
  // Each failed attempt must add no resource and leave no file, even though its check just added a
  // pending update.
  auto attempt = [&] {
    std::uint64_t rid = updater_->check(10000)["rid"];
    std::size_t before = resources_->size();
    std::string error = error_of([&] { updater_->download(rid, 10000, [](json) {}); });
    EXPECT_EQ(resources_->size(), before);
    EXPECT_EQ(files_left(), 0u) << "a failed download leaves no file";
    return error;
  };
  offer("0.7.1", package_, "0.7.1");
  server_.set("/setup.run", Route{.status = 200, .body = package_ + "tampered"});
  EXPECT_NE(attempt(), "") << "altered package";

  // An old signed package replayed under a newer version number.
  offer("0.9.0", package_, "0.7.1");
  EXPECT_NE(attempt(), "") << "replayed package";

  offer("0.7.1", package_, "0.7.1");
  server_.set("/setup.run", Route{.status = 500, .body = package_});
  EXPECT_NE(attempt(), "") << "server error";

  // A manifest with url and signature at its top level and no platforms: check accepts it, because
  // attempt calls check outside error_of, and only download refuses the plain http address off
  // loopback.
  json plain = {{"version", "0.7.1"},
                {"url", "http://updates.invalid/setup.run"},
                {"signature", key_->sign(package_, "version:0.7.1")}};
  server_.set(kFeed, Route{.status = 200, .body = plain.dump()});
  EXPECT_NE(attempt().find("not https"), std::string::npos) << "plain http off loopback";

  // An id that check never handed out.
  EXPECT_NE(error_of([&] { updater_->download(999, 1000, [](json) {}); }), "") << "unknown id";
}

TEST_F(UpdaterTest, DownloadStopsAtThePackageLimitAndLeavesNothing) {
  // One byte below the real package, so each case is over the limit by at least one byte.
  updater_ = make_updater([&](UpdaterOptions& o) { o.max_package_bytes = package_.size() - 1; });
  struct Case {
    const char* name;
    Route route;
  };
  // The same text is expected whether the size was announced, counted as chunks arrived, announced
  // far beyond the body (2 bytes under 2^40) or never ends.
  const Case cases[] = {
      {"announced", Route{.status = 200, .body = package_}},
      {"chunked", Route{.status = 200, .body = package_, .chunked = true}},
      {"announced far beyond what comes",
       Route{.status = 200, .body = "#!", .announced_length = std::uint64_t{1} << 40}},
      {"endless", Route{.status = 200, .body = std::string(65536, '#'), .endless = true}},
  };
  for (const Case& c : cases) {
    // offer sets both routes again; the next line then replaces only the package route with the
    // case's.
    offer("0.7.1", package_, "0.7.1");
    server_.set("/setup.run", c.route);
    std::uint64_t rid = updater_->check(10000)["rid"];
    EXPECT_EQ(error_of([&] { updater_->download(rid, 60000, [](json) {}); }),
              "the reply is too large")
        << c.name;
    EXPECT_EQ(files_left(), 0u) << c.name;
  }
}

TEST_F(UpdaterTest, ATricklingServerIsCutOff) {
  // Ten seconds of body at ten bytes a second, well within the time limit:
  // only the low-speed cut-off ends it early.
  updater_ = make_updater([](UpdaterOptions& o) { o.low_speed_seconds = 1; });
  std::string slow = "#!/bin/sh\n" + std::string(90, '#');
  offer("0.7.1", slow, "0.7.1");
  server_.set("/setup.run", Route{.status = 200, .body = slow, .trickle = 100ms});
  std::uint64_t rid = updater_->check(10000)["rid"];
  EXPECT_NE(error_of([&] { updater_->download(rid, 60000, [](json) {}); }), "");
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(UpdaterTest, ReleaseBuildsRefusePlainHttpEvenOnLoopback) {
  // The server is plain http on loopback, so even the feed request is refused, with the "not
  // https" text.
  updater_ = make_updater([](UpdaterOptions& o) { o.allow_loopback_http = false; });
  offer("0.7.1", package_, "0.7.1");
  EXPECT_NE(error_of([&] { updater_->check(10000); }).find("not https"), std::string::npos);
}

TEST(AllowedUrl, HttpsAndWhereAllowedLoopbackHttp) {
  struct Case {
    const char* url;
    bool release;  // allowed without loopback http
    bool test;     // allowed with it
  };
  const Case cases[] = {
      {"https://updates.example/setup.run", true, true},
      {"https://127.0.0.1/setup.run", true, true},
      {"http://127.0.0.1:4000/setup.run", false, true},
      {"http://127.1.2.3/setup.run", false, true},
      {"http://localhost/setup.run", false, true},
      {"http://[::1]:80/setup.run", false, true},
      {"http://updates.example/setup.run", false, false},
      {"http://127.0.0.1.example/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///tmp/setup.run", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_allowed_url(c.url, false), c.release) << c.url;
    EXPECT_EQ(is_allowed_url(c.url, true), c.test) << c.url;
  }
}

TEST(PageTimeout, IsHeldWithinItsBounds) {
  struct Case {
    json args;
    long expected;
  };
  // The fallback and the upper bound are 10000 and 60000. A fraction is cut to 2500, and 1 rises
  // to kMinTimeoutMs. Values of 1e300 and the largest uint64 land on 60000 rather than
  // overflowing; null, zero and negatives give the fallback.
  const Case cases[] = {
      {json::object(), 10000},           {{{"timeout", 10000}}, 10000},
      {{{"timeout", 2500.7}}, 2500},     {{{"timeout", "10000"}}, 10000},
      {{{"timeout", nullptr}}, 10000},   {{{"timeout", 0}}, 10000},
      {{{"timeout", -5}}, 10000},        {{{"timeout", -1e300}}, 10000},
      {{{"timeout", 1}}, kMinTimeoutMs}, {{{"timeout", 60001}}, 60000},
      {{{"timeout", 1e300}}, 60000},     {{{"timeout", 18446744073709551615u}}, 60000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeout_from_page(c.args, 10000, 60000), c.expected) << c.args.dump();
  }
}

TEST_F(UpdaterTest, InstallStartsTheVerifiedInstallerWithTheUpdateFlags) {
  std::filesystem::path out = folder_.path() / "argv";
  // The script writes its arguments to a temporary file and renames it, so the polling below never
  // reads a half-written list.
  std::string installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp'\nmv '" +
                          out.string() + ".tmp' '" + out.string() + "'\n";
  offer("0.7.1", installer, "0.7.1");
  std::uint64_t rid = updater_->check(10000)["rid"];
  std::uint64_t bytes = updater_->download(rid, 10000, [](json) {});
  std::filesystem::path package = resources_->get<DownloadedPackage>(bytes)->file->path();
  updater_->install(rid, bytes, true);
  ASSERT_TRUE(norvel::testing::eventually([&] { return std::filesystem::exists(out); }));
  // install_mode "passive" gives --passive; restart=true gives --restart; --previous carries
  // running_program, and --args is followed by own_args, one per line.
  EXPECT_EQ(testing::read_file(out),
            "--passive\n--update\n--restart\n--previous\n/opt/old version/norvel\n--args\n"
            "--flag\ntwo words\n");
  // The running installer owns its file now: releasing the resource keeps it.
  resources_->close(bytes);
  EXPECT_TRUE(std::filesystem::exists(package));
}

TEST_F(UpdaterTest, InstallRefusesAPackageThatIsNoInstaller) {
  // A package without the leading shell line; download still verifies it, but install refuses it.
  const std::string windows_setup = "MZ\x90" + std::string(1000, '\0');
  offer("0.7.1", windows_setup, "0.7.1");
  std::uint64_t rid = updater_->check(10000)["rid"];
  std::uint64_t bytes = updater_->download(rid, 10000, [](json) {});
  EXPECT_NE(error_of([&] { updater_->install(rid, bytes, true); }), "");
  // A bytes id that download never handed out.
  EXPECT_NE(error_of([&] { updater_->install(rid, 12345, true); }), "");
  resources_->close(bytes);
  // A refused install does not hand the file over, so closing the resource removes it.
  EXPECT_EQ(files_left(), 0u);
}

}  // namespace
}  // namespace norvel::updater
