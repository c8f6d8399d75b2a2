// Semantic versions as the update feed names them, and their order: major,
// minor and patch as numbers, then the pre-release part (a version without
// one ranks above the same version with one), then the build part (a
// version without one ranks below the same version with one). Identifiers
// of those parts compare numerically when both are digits, else as text; a
// numeric identifier ranks below a textual one, and a shorter list of equal
// identifiers ranks below a longer one.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; nothing when the text is not one.
std::optional<Version> parse_version(std::string_view text);

std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace norvel::updater
