/*
 * Tests Reply against a Recorder sink that keeps every outcome it receives. The tests cover
 * answering once, the automatic kUnansweredText answer on destruction or reassignment, handing a
 * channel over by move, a sink that throws, and the compact, member-ordered JSON text.
 */
#include "core/reply.h"

#include <vector>

#include <gtest/gtest.h>

namespace norvel {
namespace {

// Each sink captures this, so a Recorder must outlive every channel it hands out; each test
// declares it before the channels.
struct Recorder {
  std::vector<Outcome> outcomes;
  Reply channel() {
    return Reply([this](Outcome o) { outcomes.push_back(std::move(o)); });
  }
};

TEST(Reply, AnswersOnceAndIgnoresLaterSends) {
  Recorder r;
  {
    Reply reply = r.channel();
    reply.resolve(Json::array({1, 2}));
    // Ignored: resolve already took the sink, so the outcomes stay at one.
    reply.reject("late");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(r.outcomes.size(), 1u);
  ASSERT_TRUE(r.outcomes[0].ok());
  EXPECT_EQ(r.outcomes[0].value().dump(), "[1,2]");
}

TEST(Reply, UnansweredChannelAnswersWhenDestroyed) {
  Recorder r;
  { Reply reply = r.channel(); }
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_FALSE(r.outcomes[0].ok());
  EXPECT_EQ(r.outcomes[0].error(), kUnansweredText);
}

TEST(Reply, MovingHandsTheChannelOver) {
  Recorder r;
  Reply first = r.channel();
  Reply second = std::move(first);
  EXPECT_TRUE(first.answered());
  EXPECT_TRUE(r.outcomes.empty());
  second.reject("失败：原因");
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_EQ(r.outcomes[0].error(), "失败：原因");
}

TEST(Reply, AssigningOverAnOpenChannelAnswersIt) {
  Recorder a, b;
  Reply reply = a.channel();
  reply = b.channel();
  ASSERT_EQ(a.outcomes.size(), 1u);
  EXPECT_EQ(a.outcomes[0].error(), kUnansweredText);
  reply.resolve(nullptr);
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_TRUE(b.outcomes[0].value().is_null());
}

TEST(Reply, AssigningOverAChannelWhoseSinkThrowsKeepsTheNewOne) {
  Recorder b;
  Reply reply([](Outcome) { throw std::runtime_error("sink failed"); });
  // The old sink throws while the replaced channel is answered, but the new channel is already in
  // place, so the reply stays open.
  EXPECT_THROW(reply = b.channel(), std::runtime_error);
  EXPECT_FALSE(reply.answered());
  reply.resolve(1);
  ASSERT_EQ(b.outcomes.size(), 1u);
  EXPECT_EQ(b.outcomes[0].value(), 1);
}

}  // namespace
}  // namespace norvel

namespace norvel {
namespace {

TEST(Reply, JsonTextIsCompactInMemberOrderAndSurvivesBadUtf8) {
  Json record = Json::object();
  record["taskCount"] = 18446744073709551615ull;  // beyond 2^53, kept exact
  record["canImport"] = true;
  record["databaseUrl"] = std::string("sqlite:notes.db\xff");
  EXPECT_EQ(to_json_text(record),
            "{\"taskCount\":18446744073709551615,\"canImport\":true,"
            "\"databaseUrl\":\"sqlite:notes.db\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace norvel
