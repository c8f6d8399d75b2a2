/*
 * Checks each argument getter against a table of raw JSON payloads, parsed with parse_json so that
 * repeated names and number forms such as 2.0 reach the reader as written. Each Case goes through
 * read, which dispatches on kind and turns every result into Json, so one comparison of compact
 * dump text covers all getters. The string "none" stands for an empty optional. Failing cases
 * compare the complete ArgumentError text, built from kMissing or the REFUSED prefix. A separate
 * test drives record with its own reader, both for a reader failure and for a missing key.
 */
#include "core/command_arguments.h"

#include <functional>

#include "core/json_text.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

// One reading of one argument kind: the payload as raw JSON text (so that
// 2.0 and 1e3 reach the reader as written) and what reading `value` gives,
// either the value as compact JSON or the whole error text.
struct Case {
  const char* kind;
  const char* payload;
  const char* expected;  // JSON of the result, "none" for an empty optional
  // When true, expected holds the full error text instead of a result.
  bool fails = false;
};

// Lets gtest print a failing parameter as its kind and payload.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.kind << " " << c.payload;
}

Json read(const std::string& kind, const CommandArguments& args) {
  if (kind == "text") return args.text("value");
  if (kind == "integer") return args.integer("value");
  if (kind == "optional text") {
    auto v = args.optional_text("value");
    // An empty optional becomes the JSON string "none", which matches the table's expected text
    // for absent values.
    return v ? Json(*v) : Json("none");
  }
  if (kind == "json") return args.json_value("value");
  if (kind == "optional json") {
    auto v = args.optional_json("value");
    return v ? *v : Json("none");
  }
  if (kind == "text list") return args.text_list("value");
  // A mistyped kind throws logic_error, which is not an ArgumentError, so it escapes the catch and
  // the test errors instead of passing.
  throw std::logic_error("unknown kind " + kind);
}

class ArgumentKinds : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentKinds, ReadsOrRefuses) {
  const Case& c = GetParam();
  // parse_json rather than Json::parse, so that the duplicate-key cases keep both members.
  Json payload = parse_json(c.payload);
  CommandArguments args("some_command", payload);
  if (c.fails) {
    try {
      Json got = read(c.kind, args);
      // Reached only when the getter returned; the accepted value is shown.
      FAIL() << "accepted " << got.dump();
    } catch (const ArgumentError& error) {
      // Compares the whole message, including the key and command prefix.
      EXPECT_EQ(error.what(), std::string(c.expected));
    }
  } else {
    Json got = read(c.kind, args);
    EXPECT_EQ(got.dump(), c.expected);
  }
}

// The message any required getter gives when "value" is absent; a non-object payload such as [1,
// 2] gives it too, since it has no keys.
constexpr const char* kMissing =
    "invalid args `value` for command `some_command`: command some_command missing required key "
    "value";
// Joins by string-literal concatenation, so the reason must itself be a literal.
#define REFUSED(reason) "invalid args `value` for command `some_command`: " reason

// For 1e3 and 18446744073709551616, the message shows the dumped double (`1000.0`,
// `1.8446744073709552e+19`), not the original text. The case where `other` repeats passes because
// only the key being read is checked for repeats.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        // text
        Case{"text", R"({"value": ""})", R"("")"},
        Case{"text", R"({"value": "标题 ✓", "extra": 1, "app": "ignored"})", R"("标题 ✓")"},
        Case{"text", R"({})", kMissing, true},
        Case{"text", R"({"value": null})", REFUSED("invalid type: null, expected a string"), true},
        Case{"text", R"({"value": 5})", REFUSED("invalid type: integer `5`, expected a string"),
             true},
        Case{"text", R"([1, 2])", kMissing, true},
        // integer
        Case{"integer", R"({"value": 9223372036854775807})", "9223372036854775807"},
        Case{"integer", R"({"value": -9223372036854775808})", "-9223372036854775808"},
        Case{"integer", R"({"value": 0})", "0"},
        Case{"integer", R"({"value": 9223372036854775808})",
             REFUSED("invalid value: integer `9223372036854775808`, expected i64"), true},
        Case{"integer", R"({"value": 2.0})",
             REFUSED("invalid type: floating point `2.0`, expected i64"), true},
        Case{"integer", R"({"value": 1e3})",
             REFUSED("invalid type: floating point `1000.0`, expected i64"), true},
        Case{"integer", R"({"value": 1.5})",
             REFUSED("invalid type: floating point `1.5`, expected i64"), true},
        Case{"integer", R"({"value": 18446744073709551616})",
             REFUSED("invalid type: floating point `1.8446744073709552e+19`, expected i64"), true},
        Case{"integer", R"({"value": "3"})", REFUSED("invalid type: string \"3\", expected i64"),
             true},
        Case{"integer", R"({"value": null})", REFUSED("invalid type: null, expected i64"), true},
        Case{"integer", R"({})", kMissing, true},
        // optional text: null and missing are both none
        Case{"optional text", R"({"value": "op-1"})", R"("op-1")"},
        Case{"optional text", R"({"value": null})", R"("none")"},
        Case{"optional text", R"({})", R"("none")"},
        Case{"optional text", R"({"value": 5})",
             REFUSED("invalid type: integer `5`, expected a string"), true},
        // JSON value: null is a value, a missing key is not
        Case{"json", R"({"value": null})", "null"},
        Case{"json", R"({"value": {"b": 1, "a": [1.0, 2]}})", R"({"b":1,"a":[1.0,2]})"},
        Case{"json", R"({})", kMissing, true},
        // optional JSON value: passed on unchanged, fraction form kept
        Case{"optional json", R"({"value": {"z": 1.0, "y": 1}})", R"({"z":1.0,"y":1})"},
        Case{"optional json", R"({"value": false})", "false"},
        Case{"optional json", R"({"value": null})", R"("none")"},
        Case{"optional json", R"({})", R"("none")"},
        // text list
        Case{"text list", R"({"value": []})", "[]"},
        Case{"text list", R"({"value": ["title", "body"]})", R"(["title","body"])"},
        Case{"text list", R"({"value": ["title", 1]})",
             REFUSED("invalid type: integer `1`, expected a string"), true},
        Case{"text list", R"({"value": "title"})",
             REFUSED("invalid type: string \"title\", expected a sequence"), true},
        Case{"text list", R"({"value": null})", REFUSED("invalid type: null, expected a sequence"),
             true},
        Case{"text list", R"({})", kMissing, true},
        // a key the text repeats: neither value is taken, whatever the kind
        Case{"text", R"({"value": "a", "value": "b"})", REFUSED("duplicate field `value`"), true},
        Case{"optional text", R"({"value": null, "value": "b"})",
             REFUSED("duplicate field `value`"), true},
        Case{"integer", R"({"value": 1, "other": 0, "value": 1})",
             REFUSED("duplicate field `value`"), true},
        Case{"text", R"({"value": "a", "other": 1, "other": 2})", R"("a")"},
        // a JSON value holding an object that repeats a member name
        Case{"json", R"({"value": {"title": "a", "title": "b"}})",
             REFUSED("duplicate field `title`"), true},
        Case{"optional json", R"({"value": {"subtasks": [{"id": 1, "id": 2}]}})",
             REFUSED("duplicate field `id`"), true}));

TEST(CommandArguments, RecordReaderFailureNamesKeyAndCommand) {
  // Json::parse is enough here because no repeated names are involved.
  Json payload = Json::parse(R"({"expected": [1, 2]})");
  CommandArguments args("clear_local_space", payload);
  // Returns int, so record's return type, deduced from reader(Json()), is int.
  auto reader = [](const Json& v) -> int {
    if (v.size() != 3) throw std::invalid_argument("invalid length 2");
    return 3;
  };
  try {
    // The two-element array makes the reader throw, and its text "invalid length 2" becomes the
    // reason after the prefix.
    args.record("expected", reader);
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(),
                 "invalid args `expected` for command `clear_local_space`: invalid length 2");
  }
  try {
    // A missing key fails in required before the reader runs, with the same wording as the plain
    // getters.
    args.record("other", reader);
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(),
                 "invalid args `other` for command `clear_local_space`: command "
                 "clear_local_space missing required key other");
  }
}

}  // namespace
}  // namespace norvel
