#include "updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "db/test_util.h"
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
  EXPECT_EQ(installer_arguments("passive", true, {}, {}),
            (V{"--passive", "--update", "--restart", "--args"}));
  EXPECT_EQ(
      installer_arguments("quiet", true, "/opt/a b/norvel", {"a b"}),
      (V{"--quiet", "--update", "--restart", "--previous", "/opt/a b/norvel", "--args", "a b"}));
  EXPECT_EQ(installer_arguments("basicUi", true, {}, {}), (V{"--update", "--restart", "--args"}));
  EXPECT_EQ(installer_arguments("passive", false, "/opt/norvel", {"x"}),
            (V{"--passive", "--update"}));
}

// A package file made as the download makes it.
std::unique_ptr<PackageFile> package_in(const std::filesystem::path& parent,
                                        std::string_view bytes) {
  auto created = PackageFile::create(parent);
  if (auto* error = std::get_if<std::string>(&created)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  auto file = std::move(std::get<std::unique_ptr<PackageFile>>(created));
  EXPECT_TRUE(file->write(bytes));
  EXPECT_TRUE(file->finish());
  return file;
}

TEST(Package, LivesInAPrivateFolderAndGoesWithIt) {
  TempDir parent;
  auto file = package_in(parent.path(), "#!/bin/sh\n");
  ASSERT_TRUE(file);
  std::filesystem::path path = file->path();
  EXPECT_EQ(read_file(path), "#!/bin/sh\n");
  EXPECT_EQ(file->head(2), "#!");
  EXPECT_EQ(file->head(100), "#!/bin/sh\n");
  EXPECT_EQ(path.filename(), "norvel-setup.run");
  EXPECT_TRUE(path.parent_path().filename().string().starts_with("norvel-update-"));
  struct stat folder {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  file.reset();
  EXPECT_TRUE(std::filesystem::is_empty(parent.path()));

  // Once handed to the installer, the installer removes it.
  auto kept = package_in(parent.path(), "#!/bin/sh\n");
  ASSERT_TRUE(kept);
  path = kept->path();
  kept->hand_over();
  kept.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Package, StartsTheInstallerWithAnArgumentListAndNoShell) {
  TempDir parent;
  std::filesystem::path out = parent.path() / "argv";
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                       "'\n";
  auto file = package_in(parent.path(), script);
  ASSERT_TRUE(file);
  file->hand_over();
  auto args = installer_arguments("passive", true, {}, {"two words", "$(touch pwned)", "a;b"});
  ASSERT_EQ(start_installer(file->path(), args), std::nullopt);
  ASSERT_TRUE(norvel::testing::eventually([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(read_file(out),
            "--passive\n--update\n--restart\n--args\ntwo words\n$(touch pwned)\na;b\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Package, AFailedStartRemovesThePackage) {
  TempDir parent;
  auto file = package_in(parent.path(), "#!/nonexistent/interpreter\n");
  ASSERT_TRUE(file);
  file->hand_over();
  EXPECT_NE(start_installer(file->path(), {}), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file->path().parent_path()));
}

TEST(Package, TheInstallersFailureNoteIsReadOnce) {
  TempDir data;
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);

  testing::write_file(data.path() / kInstallFailureNote, "Norvel is still running\n");
  EXPECT_EQ(take_install_failure(data.path()), "Norvel is still running\n");
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);

  // A long note is cut; a link or a folder in its place is no note.
  testing::write_file(data.path() / kInstallFailureNote, std::string(10000, 'x'));
  EXPECT_EQ(take_install_failure(data.path())->size(), 4096u);
  testing::write_file(data.path() / "elsewhere", "secret");
  std::filesystem::create_symlink(data.path() / "elsewhere", data.path() / kInstallFailureNote);
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);
  std::filesystem::remove(data.path() / kInstallFailureNote);
  std::filesystem::create_directory(data.path() / kInstallFailureNote);
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);
}

}  // namespace
}  // namespace norvel::updater
