/*
 * Tests that parse_version accepts only strict MAJOR.MINOR.PATCH text with optional parts, and
 * that compare gives the order the header describes, checking each ordered pair in both
 * directions.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace norvel::updater {
namespace {

TEST(Version, ReadsOnlySemanticVersions) {
  for (const char* good :
       {"0.7.0", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5", "1.0.0-a-b.0+x.007"}) {
    EXPECT_TRUE(parse_version(good)) << good;
  }
  // Rejected forms include a leading zero in a number or in a numeric pre-release identifier, an
  // empty part or identifier, a prefix, a fourth number and trailing space; the build "x.007"
  // above shows build identifiers may keep leading zeros.
  for (const char* bad : {"", "0.7", "0.7.0.1", "v0.7.0", "01.7.0", "0.7.0-", "0.7.0-01", "0.7.0+",
                          "0.7.0-a..b", "0.7.x", "0.7.0 "}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Version, OrdersByNumbersThenPreReleaseThenBuild) {
  // Each row: a < b.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.6.9", "0.7.0"},
      {"0.7.0", "0.7.1"},
      {"0.9.0", "0.10.0"},
      {"0.7.0-rc.1", "0.7.0"},
      {"0.7.0-alpha", "0.7.0-alpha.1"},
      {"0.7.0-alpha.1", "0.7.0-alpha.beta"},
      {"0.7.0-beta.2", "0.7.0-beta.11"},
      {"0.7.0-beta.11", "0.7.0-rc.1"},
      {"0.7.0", "0.7.0+1"},
      {"0.7.0+2", "0.7.0+10"},
      {"0.7.0-rc.1+z", "0.7.0"},
  };
  for (auto [a, b] : ascending) {
    auto va = parse_version(a), vb = parse_version(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    EXPECT_EQ(compare(*va, *vb), std::strong_ordering::less) << a << " < " << b;
    // Swapping the arguments must flip the result.
    EXPECT_EQ(compare(*vb, *va), std::strong_ordering::greater) << b << " > " << a;
  }
  // The ascending rows test only strict order, so equality is checked separately.
  EXPECT_EQ(compare(*parse_version("0.7.0+1"), *parse_version("0.7.0+1")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace norvel::updater
