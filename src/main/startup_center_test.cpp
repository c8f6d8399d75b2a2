#include "main/startup_center.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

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

// The exit code of fn run in a child process that permissions bind: one
// running as root gives up root first (ctest runs as root in CI).
int run_unprivileged(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) _exit(100);
    _exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StartupCenter, UnreadableAttributesMeanNoMarker) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  fs::path open = dir.path() / "open";
  fs::path closed = dir.path() / "closed";
  for (const fs::path& folder : {open, closed}) {
    fs::create_directory(folder);
    std::ofstream(folder / kStartupCenterMarker).close();
  }
  ::chmod(open.c_str(), 0755);
  ::chmod(closed.c_str(), 0);
  // 1: the marker in the open folder is not seen; 2: the closed one is.
  int code = run_unprivileged([&] {
    if (!startup_center_requested(open)) return 1;
    return startup_center_requested(closed) ? 2 : 0;
  });
  ::chmod(closed.c_str(), 0700);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace norvel
