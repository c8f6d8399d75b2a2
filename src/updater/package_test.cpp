#include "updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "updater/test_signing.h"

namespace norvel::updater {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(Package, RecognisesOnlyInstallersOfThisSystem) {
  EXPECT_TRUE(is_installer_package("#!/bin/sh\n"));
  EXPECT_TRUE(
      is_installer_package(std::string("\x7f"
                                       "ELF\x02\x01",
                                       6)));
  for (std::string bad : {"", "#", "MZ\x90\x00", "PK\x03\x04", " #!/bin/sh", "ELF"}) {
    EXPECT_FALSE(is_installer_package(bad)) << bad;
  }
}

TEST(Package, ArgumentsFollowTheInstallMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(installer_arguments("passive", {}),
            (V{"--passive", "--update", "--restart", "--args"}));
  EXPECT_EQ(installer_arguments("quiet", {"a b"}),
            (V{"--quiet", "--update", "--restart", "--args", "a b"}));
  EXPECT_EQ(installer_arguments("basicUi", {}), (V{"--update", "--restart", "--args"}));
}

TEST(Package, IsWrittenIntoAPrivateFolderAndCheckedOnDisk) {
  TempDir parent;
  auto written = write_private_package(parent.path(), "#!/bin/sh\n", [](auto) { return true; });
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(read_file(written.file), "#!/bin/sh\n");
  struct stat folder {};
  ASSERT_EQ(::stat(written.file.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // A package that does not pass the check once on disk leaves nothing.
  auto refused = write_private_package(parent.path(), "#!/bin/sh\n", [](auto) { return false; });
  EXPECT_NE(refused.error, "");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parent.path()), {}), 1);
}

TEST(Package, StartsTheInstallerWithAnArgumentListAndNoShell) {
  TempDir parent;
  std::filesystem::path out = parent.path() / "argv";
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                       "'\n";
  auto written = write_private_package(parent.path(), script, [](auto) { return true; });
  ASSERT_EQ(written.error, "");
  auto args = installer_arguments("passive", {"two words", "$(touch pwned)", "a;b"});
  ASSERT_EQ(start_installer(written.file, args), std::nullopt);
  for (int i = 0; i < 400 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_file(out),
            "--passive\n--update\n--restart\n--args\ntwo words\n$(touch pwned)\na;b\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Package, AFailedStartRemovesThePackage) {
  TempDir parent;
  auto written = write_private_package(parent.path(), "#!/nonexistent/interpreter\n",
                                       [](auto) { return true; });
  ASSERT_EQ(written.error, "");
  EXPECT_NE(start_installer(written.file, {}), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(written.file.parent_path()));
}

}  // namespace
}  // namespace norvel::updater
