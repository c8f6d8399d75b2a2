/*
 * Tests the update package's life: which leading bytes count as an installer, how the install mode
 * and restart choice become installer flags, how a PackageFile lives in its own 0700 folder and
 * leaves with its object unless handed over, and how start_installer passes arguments with no
 * shell and cleans up when the start fails. The remaining tests cover the failure note the
 * installer leaves behind, which is read once and cut to 4096 bytes, and how
 * describe_install_failure turns it into a cause, a sentence without Latin letters and a detail
 * for the log.
 */
#include "updater/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "db/test_util.h"
#include "updater/test_signing.h"

namespace norvel::updater {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(Package, RecognisesOnlyInstallersOfThisSystem) {
  EXPECT_TRUE(is_installer_package("#!/bin/sh\n"));
  // The literal is split after "\x7f" because a following "E" would otherwise continue the hex
  // escape; the length 6 is given because the bytes are not taken up to a terminating zero.
  EXPECT_TRUE(
      is_installer_package(std::string("\x7f"
                                       "ELF\x02\x01",
                                       6)));
  // The braced list holds plain C strings, so each becomes a std::string only up to its first zero
  // byte and "MZ\x90\x00" arrives as three bytes; a shebang behind a space and "ELF" without its
  // leading byte must both be refused.
  for (std::string bad : {"", "#", "MZ\x90\x00", "PK\x03\x04", " #!/bin/sh", "ELF"}) {
    EXPECT_FALSE(is_installer_package(bad)) << bad;
  }
}

TEST(Package, ArgumentsFollowTheInstallMode) {
  using V = std::vector<std::string>;
  // An empty previous path adds no --previous, and an empty argument list still ends with a bare
  // --args.
  EXPECT_EQ(installer_arguments("passive", true, {}, {}),
            (V{"--passive", "--update", "--restart", "--args"}));
  // A path or argument with a space stays a single element, because the flags are a vector and
  // never one command line.
  EXPECT_EQ(
      installer_arguments("quiet", true, "/opt/a b/norvel", {"a b"}),
      (V{"--quiet", "--update", "--restart", "--previous", "/opt/a b/norvel", "--args", "a b"}));
  // A mode other than passive or quiet adds no mode flag; with restart false, --previous and the
  // arguments are dropped even when given.
  EXPECT_EQ(installer_arguments("basicUi", true, {}, {}), (V{"--update", "--restart", "--args"}));
  EXPECT_EQ(installer_arguments("passive", false, "/opt/norvel", {"x"}),
            (V{"--passive", "--update"}));
}

// A package file made as the download makes it.
std::unique_ptr<PackageFile> package_in(const std::filesystem::path& parent,
                                        std::string_view bytes) {
  auto created = PackageFile::create(parent);
  // Creation failure is recorded and null returned, so callers ASSERT_TRUE on the result before
  // using it.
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
  // The folder's permission bits must be exactly 0700.
  struct stat folder {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Destroying a package that was never handed over removes both the file and its folder, leaving
  // the parent empty.
  file.reset();
  EXPECT_TRUE(std::filesystem::is_empty(parent.path()));

  // Once handed to the installer, the installer removes it.
  auto kept = package_in(parent.path(), "#!/bin/sh\n");
  ASSERT_TRUE(kept);
  path = kept->path();
  kept->hand_over();
  kept.reset();
  // After hand_over the destructor leaves the file for the installer; TempDir removes it when the
  // test ends.
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Package, StartsTheInstallerWithAnArgumentListAndNoShell) {
  TempDir parent;
  std::filesystem::path out = parent.path() / "argv";
  // The script writes each argument on a line of its own to a .tmp file and then renames it, so
  // the test never reads a half-written list.
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                       "'\n";
  auto file = package_in(parent.path(), script);
  ASSERT_TRUE(file);
  // Handed over first, so removal belongs to start_installer and the script.
  file->hand_over();
  auto args = installer_arguments("passive", true, {}, {"two words", "$(touch pwned)", "a;b"});
  ASSERT_EQ(start_installer(file->path(), args), std::nullopt);
  // The installer runs detached in its own session, so the test waits for the output file rather
  // than for the process.
  ASSERT_TRUE(norvel::testing::eventually([&] { return std::filesystem::exists(out); }));
  EXPECT_EQ(read_file(out),
            "--passive\n--update\n--restart\n--args\ntwo words\n$(touch pwned)\na;b\n");
  // Shell syntax in an argument must arrive as text; no file of that name may appear in the
  // current directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Package, AFailedStartRemovesThePackage) {
  TempDir parent;
  // The interpreter does not exist, so the start fails after the file was written.
  auto file = package_in(parent.path(), "#!/nonexistent/interpreter\n");
  ASSERT_TRUE(file);
  file->hand_over();
  EXPECT_NE(start_installer(file->path(), {}), std::nullopt);
  // The start failed, so start_installer itself must have removed the whole private folder.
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
  // 10000 bytes are cut to the 4 KiB the reader allows.
  EXPECT_EQ(take_install_failure(data.path())->size(), 4096u);
  testing::write_file(data.path() / "elsewhere", "secret");
  std::filesystem::create_symlink(data.path() / "elsewhere", data.path() / kInstallFailureNote);
  // A symlink in the note's place yields nothing, not the file it points to.
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);
  // The link goes before a folder of the same name can take its place.
  std::filesystem::remove(data.path() / kInstallFailureNote);
  std::filesystem::create_directory(data.path() / kInstallFailureNote);
  EXPECT_EQ(take_install_failure(data.path()), std::nullopt);
}

// Whether the text holds a Latin letter: the user reads Chinese only.
bool has_latin_letter(std::string_view text) {
  // Only ASCII letters count, so Chinese text and other non-ASCII bytes pass.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

TEST(Package, AFailureNoteIsToldInTheProgramsOwnWords) {
  const std::string general = describe_install_failure("").sentence;
  EXPECT_FALSE(general.empty());
  struct Case {
    std::string_view note;
    std::string_view cause;  // empty: the general sentence
    std::string_view detail;
  };
  // Line ends, including CRLF, are stripped from the cause and the detail; a first line that is
  // not a known cause as a whole, as with "still-running-later", leaves the cause empty and the
  // entire note, minus its last line end, as the detail.
  const Case cases[] = {
      {"still-running\nNorvel is still running; the update was not installed\n", "still-running",
       "Norvel is still running; the update was not installed"},
      {"write\ncannot add the icon to /home/a/icons\n", "write",
       "cannot add the icon to /home/a/icons"},
      {"damaged\r\nthe package is damaged\r\n", "damaged", "the package is damaged"},
      {"interrupted\n", "interrupted", ""},
      // An older installer's note: its reason alone.
      {"Norvel is still running; the update was not installed\n", "",
       "Norvel is still running; the update was not installed"},
      // A cause this version does not know, and notes without a cause.
      {"disk-on-fire\nsmoke\n", "", "disk-on-fire\nsmoke"},
      {"still-running-later\nx\n", "", "still-running-later\nx"},
      {"\n", "", ""},
      {"\xff\xfe\n", "", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    InstallFailureNotice notice = describe_install_failure(c.note);
    EXPECT_EQ(notice.cause, c.cause) << c.note;
    EXPECT_EQ(notice.detail, c.detail) << c.note;
    EXPECT_FALSE(has_latin_letter(notice.sentence)) << notice.sentence;
    // A note without a known cause must get exactly the general sentence, and a known cause must
    // get a different one.
    if (c.cause.empty()) {
      EXPECT_EQ(notice.sentence, general) << c.note;
    } else {
      EXPECT_NE(notice.sentence, general) << c.note;
    }
  }
}

// Every cause the installer's script can name, by `fail CAUSE ...` or as a
// fallback in its exit handler, has a sentence of its own; "unknown" has the
// general one.
TEST(Package, EveryCauseTheInstallerNamesIsKnown) {
  // The installer's script is read from the source tree, so a cause added there without a sentence
  // here fails this test.
  std::string script =
      read_file(std::filesystem::path(NORVEL_SOURCE_DIR) / "installer" / "setup-header.sh");
  std::set<std::string> causes;
  // Captures the word after "fail " or "cause=", such as "still-running" from "fail still-running
  // ...".
  std::regex named(R"((?:\bfail |\bcause=)([a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), named);
       it != std::sregex_iterator(); ++it)
    causes.insert((*it)[1]);
  // Guards against the regex silently matching nothing.
  EXPECT_GE(causes.size(), 5u);
  const std::string general = describe_install_failure("").sentence;
  for (const std::string& cause : causes) {
    InstallFailureNotice notice = describe_install_failure(cause + "\nwhat happened\n");
    EXPECT_EQ(notice.cause, cause);
    EXPECT_EQ(notice.detail, "what happened");
    EXPECT_FALSE(has_latin_letter(notice.sentence)) << cause;
    // Only "unknown" may share the general sentence; every other cause needs one of its own.
    EXPECT_EQ(notice.sentence == general, cause == "unknown") << cause;
  }
}

}  // namespace
}  // namespace norvel::updater
