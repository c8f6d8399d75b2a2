#include "core/app_data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/reply.h"

namespace norvel {
namespace {

TEST(AppDataDir, FollowsTheXdgDataHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/data", "/home/u", "/data/local.tavlo.prototype"},
      {nullptr, "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"", "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"relative/data", "/home/u", "/home/u/.local/share/local.tavlo.prototype"},
      {"/data", nullptr, "/data/local.tavlo.prototype"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_xdg_app_data_dir(c.xdg, c.home), c.folder);
  }
}

TEST(AppDataDir, FailsWithoutAnyAbsoluteFolder) {
  EXPECT_THROW(resolve_xdg_app_data_dir(nullptr, nullptr), CommandError);
  EXPECT_THROW(resolve_xdg_app_data_dir("data", "home"), CommandError);
}

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "norvel-data-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

unsigned mode_of(const fs::path& path) {
  struct stat attributes {};
  ::lstat(path.c_str(), &attributes);
  return attributes.st_mode & 07777;
}

// The modes a stock system gives new files and folders, whatever this run
// was started with.
class StockUmask {
 public:
  StockUmask() : saved_(::umask(022)) {}
  ~StockUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(SecureAppDataDir, CreatesAMissingFolderForItsOwnerAlone) {
  StockUmask umask;
  TempFolder home;
  fs::path folder = home.path() / ".local" / "share" / kAppIdentifier;
  secure_app_data_dir(folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  // The folders above it are the user's own business.
  EXPECT_EQ(mode_of(folder.parent_path()), 0755u);
}

TEST(SecureAppDataDir, NarrowsTheFolderItselfAndNothingInIt) {
  StockUmask umask;
  struct Case {
    unsigned before;
    unsigned after;
  };
  const Case cases[] = {
      {0755, 0700}, {0777, 0700}, {0750, 0700}, {0711, 0700}, {0700, 0700}, {0500, 0500},
  };
  for (const Case& c : cases) {
    TempFolder home;
    fs::path folder = home.path() / kAppIdentifier;
    fs::create_directory(folder);
    fs::create_directory(folder / "webview");
    std::ofstream(folder / "notes.db") << "tasks";
    std::ofstream(folder / "shared.txt") << "put here by the user";
    ::chmod((folder / "shared.txt").c_str(), 0664);
    ::chmod(folder.c_str(), c.before);

    secure_app_data_dir(folder);
    EXPECT_EQ(mode_of(folder), c.after) << std::oct << c.before;
    EXPECT_EQ(mode_of(folder / "webview"), 0755u);
    EXPECT_EQ(mode_of(folder / "notes.db"), 0644u);
    EXPECT_EQ(mode_of(folder / "shared.txt"), 0664u);
    ::chmod(folder.c_str(), 0700);
  }
}

TEST(SecureAppDataDir, LeavesWhatIsNotAFolderOfThisUser) {
  StockUmask umask;
  TempFolder home;
  // A link in the folder's place: the folder it leads to keeps its rights.
  fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  fs::create_directory_symlink(elsewhere, home.path() / "linked");
  secure_app_data_dir(home.path() / "linked");
  EXPECT_EQ(mode_of(elsewhere), 0755u);

  // A plain file in its place stays as it is.
  std::ofstream(home.path() / "file") << "x";
  secure_app_data_dir(home.path() / "file");
  EXPECT_EQ(mode_of(home.path() / "file"), 0644u);

  // Another user's folder: only the superuser can make one here.
  fs::path theirs = home.path() / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a folder away";
  secure_app_data_dir(theirs);
  EXPECT_EQ(mode_of(theirs), 0755u);
}

}  // namespace
}  // namespace norvel
