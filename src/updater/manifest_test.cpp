/*
 * Table tests for read_manifest's choice of entry and its error texts, and for the forms
 * is_rfc3339 accepts and rejects. Every manifest is read with platform key "linux-x86_64" and
 * installer kind "run".
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

namespace norvel::updater {
namespace {

using json = nlohmann::ordered_json;

// Folds both outcomes into one string, either the entry url or "error: " plus the error text, so
// each case compares against a single expected value.
std::string entry_url(const json& manifest) {
  auto read = read_manifest(manifest, "linux-x86_64", "run");
  if (auto* error = std::get_if<std::string>(&read)) return "error: " + *error;
  return std::get<Manifest>(read).entry.url;
}

TEST(Manifest, PicksThisSystemsEntry) {
  json generic = {{"url", "https://h/generic"}, {"signature", "s"}};
  json specific = {{"url", "https://h/run"}, {"signature", "s"}};
  struct Case {
    const char* name;
    json manifest;
    std::string url;
  };
  // Every case sets version "0.7.1" unless it tests the version. "platforms beside a top-level
  // url" expects an error because an empty platforms object hides the top-level url. "entry
  // without signature" expects the same error as having no entry at all.
  const Case cases[] = {
      {"platform key",
       {{"version", "0.7.1"}, {"platforms", {{"linux-x86_64", generic}}}},
       "https://h/generic"},
      {"installer kind wins",
       {{"version", "0.7.1"},
        {"platforms", {{"linux-x86_64", generic}, {"linux-x86_64-run", specific}}}},
       "https://h/run"},
      {"top-level form",
       {{"version", "0.7.1"}, {"url", "https://h/top"}, {"signature", "s"}},
       "https://h/top"},
      {"other systems only",
       {{"version", "0.7.1"}, {"platforms", {{"windows-x86_64", generic}}}},
       "error: the manifest has no entry for linux-x86_64"},
      {"entry without signature",
       {{"version", "0.7.1"}, {"platforms", {{"linux-x86_64", {{"url", "https://h"}}}}}},
       "error: the manifest has no entry for linux-x86_64"},
      {"platforms beside a top-level url",
       {{"version", "0.7.1"},
        {"url", "https://h/top"},
        {"signature", "s"},
        {"platforms", json::object()}},
       "error: the manifest has no entry for linux-x86_64"},
      {"no version",
       {{"url", "https://h/top"}, {"signature", "s"}},
       "error: the manifest has no valid version"},
      {"version not semantic",
       {{"version", "7"}, {"url", "https://h/top"}, {"signature", "s"}},
       "error: the manifest has no valid version"},
      {"bad pub_date",
       {{"version", "0.7.1"}, {"pub_date", "13/12/2026"}, {"url", "u"}, {"signature", "s"}},
       "error: the manifest's pub_date is not an RFC 3339 time"},
      {"good pub_date",
       {{"version", "0.7.1"},
        {"pub_date", "2026-12-13T18:00:00.25+08:00"},
        {"url", "u"},
        {"signature", "s"}},
       "u"},
  };
  // A JSON array is not an object, so it stops at the first check.
  for (const Case& c : cases) EXPECT_EQ(entry_url(c.manifest), c.url) << c.name;
  EXPECT_EQ(entry_url(json::array()), "error: the manifest is not a JSON object");
}

TEST(Manifest, ReadsRfc3339Times) {
  for (const char* good :
       {"2026-12-13T18:00:00Z", "2024-02-29T23:59:60z", "2026-01-01 00:00:00.123456-05:30"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // Rejected, in order: a date only, no zone, February 29 in a non-leap year, month 13, hour 24, a
  // dot with no fraction digits, an offset without a colon, and text after the zone.
  for (const char* bad : {"2026-12-13", "2026-12-13T18:00:00", "2025-02-29T00:00:00Z",
                          "2026-13-01T00:00:00Z", "2026-12-13T24:00:00Z", "2026-12-13T18:00:00.Z",
                          "2026-12-13T18:00:00+0800", "2026-12-13T18:00:00Zjunk"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace norvel::updater
