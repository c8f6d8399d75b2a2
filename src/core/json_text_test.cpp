#include "core/json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace norvel {
namespace {

std::string nested(std::size_t depth, const char* inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ParseJson, KeepsMembersInTextOrderWithRepeatedNames) {
  Json value = parse_json(R"( {"b": 1, "a": [1.0, 2, -3, "x", null, true], "b": {"c": {}}} )");
  EXPECT_EQ(to_json_text(value), R"({"b":1,"a":[1.0,2,-3,"x",null,true],"b":{"c":{}}})");
  // Lookups see the first of two equal names.
  EXPECT_EQ(value["b"], 1);
  EXPECT_EQ(first_repeated_key(value), "b");
  EXPECT_TRUE(value["a"][0].is_number_float());
}

TEST(ParseJson, FindsTheFirstRepeatedNameDepthFirstInTextOrder) {
  struct Case {
    const char* text;
    const char* repeated;  // nullptr: none
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", nullptr},
      {R"([{"a": 1}, {"a": 2}])", nullptr},
      {R"({"a": {"x": 1, "x": 2}, "a": 3})", "x"},
      {R"({"a": 1, "a": {"x": 1, "x": 2}})", "a"},
      {R"([1, [{"k": 0, "j": 0, "k": 0}]])", "k"},
      {R"("text")", nullptr},
  };
  for (const Case& c : cases) {
    auto found = first_repeated_key(parse_json(c.text));
    if (c.repeated) {
      EXPECT_EQ(found, c.repeated) << c.text;
    } else {
      EXPECT_FALSE(found) << c.text;
    }
  }
}

TEST(ParseJson, RefusesNestingBeyondTheBoundWithoutRecursing) {
  EXPECT_NO_THROW(parse_json(nested(kMaxJsonDepth)));
  EXPECT_NO_THROW(parse_json(std::string(kMaxJsonDepth - 1, '[') + R"({"a": 1})" +
                             std::string(kMaxJsonDepth - 1, ']')));
  for (std::string text :
       {nested(kMaxJsonDepth + 1), nested(100000), std::string(100000, '[') /* cut short too */,
        R"({"id": )" + nested(100000, "{}") + "}"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted " << text.size() << " characters";
    } catch (const JsonDepthError& error) {
      EXPECT_STREQ(error.what(), "nested deeper than 128 levels");
    }
  }
}

TEST(ParseStoredJson, ReadsAsTheLibraryDoesWithinTheSameBound) {
  // A repeated name keeps its last value, in the place of its first.
  EXPECT_EQ(parse_stored_json(R"({"b": 1, "a": 2, "b": [3]})").dump(), R"({"b":[3],"a":2})");
  EXPECT_NO_THROW(parse_stored_json(nested(kMaxJsonDepth)));
  for (std::string text : {nested(kMaxJsonDepth + 1), nested(100000), std::string(100000, '['),
                           R"({"a": )" + nested(100000, "{}") + "}"}) {
    EXPECT_THROW(parse_stored_json(text), JsonDepthError) << text.size() << " characters";
  }
  try {
    parse_stored_json("{\"a\": 1");
    ADD_FAILURE() << "accepted a cut text";
  } catch (const Json::parse_error& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("[json.exception.parse_error.101]"));
  }
}

// SQLite builds JSON from whatever bytes a column holds; such text reads with
// U+FFFD in place of each byte that belongs to no UTF-8 character, and comes
// out of the writer the same way.
TEST(ParseStoredJson, ReadsBytesThatAreNotUtf8AsReplacementCharacters) {
  struct Case {
    std::string stored;
    std::string read;
  };
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"Hi\xc0", "Hi" + r},                                              // a lead byte alone
      {"\xff\xfeok", r + r + "ok"},                                      // bytes never in UTF-8
      {"\xe4\xb8", r},                                                   // a character cut short
      {"\xe4\xb8x\xe4", r + "x" + r},                                    // ... and broken off
      {"\xc0\xaf", r + r},                                               // an overlong form
      {"\xed\xa0\x80", r + r + r},                                       // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},                               // beyond U+10FFFF
      {"\xe4\xb8\xad\xf0\x9f\x98\x80", "\xe4\xb8\xad\xf0\x9f\x98\x80"},  // well-formed
  };
  for (const Case& c : cases) {
    Json value = parse_stored_json("{\"title\":\"" + c.stored + "\"}");
    EXPECT_EQ(value.at("title"), c.read) << c.read;
    Json written = Json::object();
    written["title"] = c.stored;
    EXPECT_EQ(to_json_text(written), "{\"title\":\"" + c.read + "\"}");
  }
  // Outside a string such a byte is no JSON at all.
  EXPECT_THROW(parse_stored_json("[1,\xc0]"), Json::parse_error);
}

TEST(ParseJson, RefusesWhatIsNotOneJsonValue) {
  // The page's strings reach the reader as JSON text in which an unpaired
  // surrogate stands as an escape: refused, never turned into bytes.
  for (const char* text : {"", "not json", "{\"a\": 1", "[1,]", "{} {}", "1 2", "{'a': 1}",
                           "[\"a\\ud800b\"]", "[\"\\udc00\"]", "[\"\\ud83d\\u0041\"]"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const JsonDepthError&) {
      ADD_FAILURE() << "depth for " << text;
    } catch (const JsonSyntaxError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with("parse error")) << error.what();
    }
  }
}

}  // namespace
}  // namespace norvel
