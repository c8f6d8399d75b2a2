/*
 * Tests json_equal on table cases, each checked in both argument orders, and checks that none
 * equals only none. Also tests that payload_json_text writes sorted compact text, and that
 * parse_stored_payload reads stored text strictly.
 */
#include "sync_storage/json_equality.h"

#include <gtest/gtest.h>

#include "sync_storage/payload_text.h"

namespace norvel::sync_storage {
namespace {

TEST(JsonEquality, ComparesByKindAndValueNotByText) {
  struct Case {
    Json a;
    Json b;
    bool equal;
  };
  const Case cases[] = {
      {Json::parse("1"), Json::parse("1.0"), false},
      {Json::parse("5"), Json(std::int64_t{5}), true},  // unsigned from text, signed from code
      {Json::parse("-5"), Json(std::int64_t{-5}), true},
      {Json::parse("-0.0"), Json::parse("0"), false},
      {Json::parse("1.5"), Json::parse("1.50"), true},
      {Json::parse(R"({"a":1,"b":[1,{"c":null}]})"), Json::parse(R"({"b":[1,{"c":null}],"a":1})"),
       true},
      {Json::parse("[1,2]"), Json::parse("[2,1]"), false},
      {Json::parse(R"({"a":null})"), Json::parse("{}"), false},
      {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":1})"), false},
      {Json::parse("[[1,1.0]]"), Json::parse("[[1,1]]"), false},
      {Json::parse("true"), Json::parse("1"), false},
      {Json::parse(R"("1")"), Json::parse("1"), false},
      {Json::parse(R"("é")"), Json::parse(R"("\u00e9")"), true},
      {Json::parse("null"), Json::parse("null"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // The swapped order catches a comparison that depends on which side is a.
    EXPECT_EQ(json_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonEquality, NoneEqualsOnlyNone) {
  EXPECT_TRUE(json_equal(std::optional<Json>(), std::optional<Json>()));
  EXPECT_FALSE(json_equal(std::optional<Json>(), std::optional<Json>(Json(nullptr))));
  EXPECT_FALSE(json_equal(std::optional<Json>(Json::object()), std::optional<Json>()));
}

TEST(PayloadText, SortsMembersAtEveryDepthAndKeepsNumberKinds) {
  Json value = Json::parse(R"({"z":1.0,"a":[{"y":-2,"b":"é"}],"m":null})");
  // Members are sorted at each depth, 1.0 is still written as a fraction, and é is kept as its own
  // bytes rather than escaped.
  EXPECT_EQ(payload_json_text(value), R"({"a":[{"b":"é","y":-2}],"m":null,"z":1.0})");
  EXPECT_EQ(payload_json_text(std::optional<Json>()), std::nullopt);
}

TEST(PayloadText, StoredTextIsReadStrictly) {
  // Trailing white space, a newline included, is accepted.
  EXPECT_EQ(parse_stored_payload(std::string("{\"a\":1}  \n")), Json::parse(R"({"a":1})"));
  EXPECT_EQ(parse_stored_payload(std::nullopt), std::nullopt);
  // Any other text after the value throws.
  EXPECT_THROW(parse_stored_payload(std::string("{\"a\":1} x")), std::exception);
  // An unfinished object throws as well.
  EXPECT_THROW(parse_stored_payload(std::string("{\"a\":")), std::exception);
}

}  // namespace
}  // namespace norvel::sync_storage
