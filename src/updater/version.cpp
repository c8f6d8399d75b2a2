/*
 * Parses version text of the form major.minor.patch with optional "-pre" and "+build"
 * dot-separated identifiers, and orders two parsed versions. Parsing splits off the build part at
 * the first '+', then the pre-release at the first '-', then requires exactly three numeric parts.
 * Comparison goes by the three numbers, then the pre-release identifiers, then the build
 * identifiers as a last tie-break.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

namespace norvel::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
  // No leading zeros: "01" is not a version number.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars fails on a value beyond uint64, so an overlong number is rejected rather than
  // wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Splits on dots; an empty identifier, as in "rc..1" or a trailing dot, rejects the whole text.
// The leading-zero rule applies only to pre-release identifiers, so a build identifier such as
// "007" is allowed.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string> out;
  while (true) {
    std::size_t dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
      if (!ok) return std::nullopt;
    }
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Equal-length digit strings order as numbers; build identifiers may
    // carry leading zeros, so strip them first.
    auto strip = [](const std::string& s) {
      std::size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view("0") : std::string_view(s).substr(i);
    };
    std::string_view sa = strip(a), sb = strip(b);
    // Comparing lengths first avoids converting long digit strings: "2" against "10" gives 1 < 2,
    // so less.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    return sa.compare(sb) <=> 0;
  }
  // A numeric identifier orders below an alphanumeric one: "1" < "rc".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the shorter list is lower: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The '+' is taken first, so a dash in the build part, as in "1.0.0+b-5", is not read as a
  // pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // Only the first dash splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its own pre-releases: 0.7.0 > 0.7.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace norvel::updater
