#include "core/app_data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// Whether the file system under `folder` keeps POSIX ACLs: a default ACL of
// owner rwx, group and others nothing, written out by hand.
bool keeps_acls(const fs::path& folder) {
  fs::path probe = folder / "acl-probe";
  fs::create_directory(probe);
  const unsigned char acl[] = {2,    0, 0, 0,                          //
                               0x01, 0, 7, 0, 0xff, 0xff, 0xff, 0xff,  //
                               0x04, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,  //
                               0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  bool kept = ::setxattr(probe.c_str(), "system.posix_acl_default", acl, sizeof acl, 0) == 0;
  int error = errno;
  fs::remove(probe);
  if (!kept && error != EOPNOTSUPP) ADD_FAILURE() << "setxattr: " << std::strerror(error);
  return kept;
}

// Makes what WebKit makes: a file asked for with `mode` (0644 for its
// storage), under a stock umask.
unsigned mode_of_new_file(const fs::path& file, unsigned mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  ::close(fd);
  return mode_of(file);
}

TEST(SecurePrivateTree, WhatIsMadeBeneathIsTheOwnersAloneWhateverTheUmask) {
  StockUmask umask;
  TempFolder home;
  if (!keeps_acls(home.path())) GTEST_SKIP() << "this file system keeps no ACLs";
  fs::path cache = home.path() / "cache" / kAppIdentifier;
  EXPECT_TRUE(secure_private_tree(cache));
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(cache.parent_path()), 0755u);

  // Folders made beneath, at any depth, carry the rule down.
  fs::path deep = cache / "webview" / "WebKitCache" / "Version 17";
  fs::create_directories(deep);
  for (fs::path folder = deep; folder != cache; folder = folder.parent_path()) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  struct Case {
    unsigned asked;
    unsigned made;
  };
  const Case cases[] = {{0644, 0600}, {0666, 0600}, {0600, 0600}, {0755, 0700}, {0400, 0400}};
  auto name = [](unsigned mode) {
    std::ostringstream text;
    text << "asked-" << std::oct << mode;
    return text.str();
  };
  for (const Case& c : cases) {
    for (const fs::path& folder : {cache, deep}) {
      fs::path file = folder / name(c.asked);
      EXPECT_EQ(mode_of_new_file(file, c.asked), c.made)
          << file << " asked " << std::oct << c.asked;
    }
  }

  // At the next start the folder is as it was; a folder opened up since is
  // narrowed again.
  ::chmod(cache.c_str(), 0755);
  EXPECT_TRUE(secure_private_tree(cache));
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of(deep / name(0644)), 0600u);
}

TEST(SecurePrivateTree, NarrowsWhatAnOlderVersionLeftOpen) {
  StockUmask umask;
  TempFolder home;
  fs::path webview = home.path() / "webview";
  fs::path storage = webview / "localstorage";
  fs::create_directories(storage);
  ::chmod(webview.c_str(), 0755);
  ::chmod(storage.c_str(), 0755);
  struct Case {
    fs::path file;
    unsigned before;
    unsigned after;
  };
  const Case cases[] = {
      {storage / "norvel_localhost_0.localstorage", 0644, 0600},
      {storage / "norvel_localhost_0.localstorage-wal", 0664, 0600},
      {webview / "salt", 0600, 0600},
      {webview / "tool", 0755, 0700},
  };
  for (const Case& c : cases) {
    std::ofstream(c.file) << "x";
    ::chmod(c.file.c_str(), c.before);
  }
  // A link beneath leads elsewhere: what it leads to keeps its rights.
  fs::path elsewhere = home.path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "x";
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_symlink(elsewhere, storage / "link");

  bool kept = secure_private_tree(webview);
  EXPECT_EQ(mode_of(webview), 0700u);
  EXPECT_EQ(mode_of(storage), 0700u);
  for (const Case& c : cases) EXPECT_EQ(mode_of(c.file), c.after) << c.file;
  EXPECT_EQ(mode_of(elsewhere), 0644u);

  // The older folders take the rule for what is made in them from now on.
  if (keeps_acls(home.path())) {
    EXPECT_TRUE(kept);
    EXPECT_EQ(mode_of_new_file(storage / "new.localstorage", 0644), 0600u);
  }

  // Another user's file is theirs: only the superuser can put one here.
  fs::path theirs = storage / "theirs";
  std::ofstream(theirs) << "x";
  ::chmod(theirs.c_str(), 0644);
  ::removexattr(webview.c_str(), "system.posix_acl_default");
  if (::chown(theirs.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give a file away";
  secure_private_tree(webview);
  EXPECT_EQ(mode_of(theirs), 0644u);
}

}  // namespace
}  // namespace norvel
