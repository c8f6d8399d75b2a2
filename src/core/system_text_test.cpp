/*
 * Checks the error text format for a known errno and error_code, and the version 4 form of random
 * UUIDs.
 */
#include "core/system_text.h"

#include <cerrno>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace norvel {
namespace {

TEST(SystemText, OsErrorTextNamesMessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::is_a_directory)),
            "Is a directory (os error 21)");
}

TEST(SystemText, RandomUuidIsVersion4LowerCaseAndNew) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A hundred distinct entries means no draw repeated.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace norvel
