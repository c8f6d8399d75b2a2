#include "main/startup_center.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "main/test_support.h"

namespace norvel {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::TempDir;
using testing::TestApp;

TEST(StartupCenter, MarkerFileIsReportedUntilAcknowledged) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path());
  EXPECT_EQ(call_command(app, "startup_center_requested").value(), false);
  // Acknowledging without a marker is fine, twice in a row too.
  EXPECT_TRUE(call_command(app, "acknowledge_startup_center").value().is_null());
  EXPECT_TRUE(call_command(app, "acknowledge_startup_center").value().is_null());

  // An empty, read-only marker counts and is deleted all the same.
  fs::path marker = dir.path() / kStartupCenterMarker;
  std::ofstream(marker).close();
  ::chmod(marker.c_str(), 0444);
  EXPECT_EQ(call_command(app, "startup_center_requested").value(), true);
  EXPECT_TRUE(call_command(app, "acknowledge_startup_center").value().is_null());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(call_command(app, "startup_center_requested").value(), false);
}

TEST(StartupCenter, FolderNamedLikeTheMarkerCountsButCannotBeDeleted) {
  TempDir dir;
  fs::create_directory(dir.path() / kStartupCenterMarker);
  auto app = std::make_shared<TestApp>(dir.path());
  EXPECT_EQ(call_command(app, "startup_center_requested").value(), true);
  EXPECT_EQ(call_command(app, "acknowledge_startup_center").error(),
            "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir.path() / kStartupCenterMarker));
}

TEST(StartupCenter, MissingDataFolderMeansNoMarker) {
  TempDir dir;
  auto app = std::make_shared<TestApp>(dir.path() / "not-created");
  EXPECT_EQ(call_command(app, "startup_center_requested").value(), false);
  EXPECT_TRUE(call_command(app, "acknowledge_startup_center").value().is_null());
  EXPECT_FALSE(fs::exists(dir.path() / "not-created"));
}

TEST(StartupCenter, UnreadableAttributesMeanNoMarker) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  fs::path closed = dir.path() / "closed";
  fs::create_directory(closed);
  std::ofstream(closed / kStartupCenterMarker).close();
  ::chmod(closed.c_str(), 0);
  EXPECT_FALSE(startup_center_requested(closed));
  ::chmod(closed.c_str(), 0700);
}

}  // namespace
}  // namespace norvel
