/*
 * Checks a parsed update manifest field by field and picks the package entry for one system.
 * read_manifest validates the version, the optional notes and pub_date, then looks the entry up
 * under "platforms" or at the top level through entry_of. is_rfc3339 checks pub_date with the
 * digits and days_in_month helpers. The first check that fails returns its error text, and no part
 * of the manifest is returned.
 */
#include "updater/manifest.h"

#include "updater/version.h"

namespace norvel::updater {

namespace {

// Reads exactly count decimal digits starting at at into value. It returns false if they run past
// the end or any of them is not a digit, leaving value partly built.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// month must be 1 to 12, which callers check first. Example: 1900 is not leap (divisible by 100
// but not by 400), while 2000 is.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// An entry needs both url and signature as strings. Extra members are ignored, and any other shape
// yields no entry.
std::optional<PlatformEntry> entry_of(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto url = value.find("url");
  auto signature = value.find("signature");
  if (url == value.end() || !url->is_string() || signature == value.end() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // digits(s,0,4) bounds its own read, and the size check of at least 20 then makes every index up
  // to 19 valid: nineteen characters of date and time plus at least one of zone.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  // Second 60 is allowed for a leap second. The day is checked against its month, so 2025-02-29
  // fails and 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit, so "18:00:00.Z" fails.
  if (s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  int zh, zm;
  // Only "+hh:mm" or "-hh:mm" is accepted. "+0800" has size 5 and fails, and anything after the
  // zone, as in "Zjunk", matches neither form.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, zh) &&
         zone[3] == ':' && digits(zone, 4, 2, zm) && zh <= 23 && zm <= 59;
}

std::variant<Manifest, std::string> read_manifest(const nlohmann::ordered_json& json,
                                                  std::string_view platform_key,
                                                  std::string_view installer_kind) {
  if (!json.is_object()) return std::string("the manifest is not a JSON object");
  Manifest m;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string() ||
      !parse_version(version->get<std::string>())) {
    return std::string("the manifest has no valid version");
  }
  m.version = version->get<std::string>();
  // An absent or null notes or pub_date leaves the optional empty; any other value that is not a
  // string is an error.
  if (auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
    if (!notes->is_string()) return std::string("the manifest's notes are not a text");
    m.notes = notes->get<std::string>();
  }
  if (auto date = json.find("pub_date"); date != json.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>())) {
      return std::string("the manifest's pub_date is not an RFC 3339 time");
    }
    m.pub_date = date->get<std::string>();
  }

  std::optional<PlatformEntry> entry;
  // When "platforms" exists, the top-level url and signature are never consulted, even if the
  // object is empty. Example: key "linux-x86_64" with kind "run" tries "linux-x86_64-run" first,
  // then "linux-x86_64".
  if (auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return std::string("the manifest's platforms are not an object");
    std::string specific = std::string(platform_key) + "-" + std::string(installer_kind);
    if (auto it = platforms->find(specific); it != platforms->end()) {
      // If the specific entry exists but is malformed, the generic key is not tried.
      entry = entry_of(*it);
    } else if (auto it = platforms->find(std::string(platform_key)); it != platforms->end()) {
      entry = entry_of(*it);
    }
  } else {
    entry = entry_of(json);
  }
  if (!entry) {
    return "the manifest has no entry for " + std::string(platform_key);
  }
  m.entry = std::move(*entry);
  // Keeps a copy of the whole manifest beside the fields read from it.
  m.raw = json;
  return m;
}

}  // namespace norvel::updater
