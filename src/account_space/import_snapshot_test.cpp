/*
 * Checks the snapshot's exact text and its normal form. Quotes, backslashes and control characters
 * are escaped, while DEL, the slash and non-ASCII text pass through unchanged. Bytes that are not
 * UTF-8 become replacement characters. Normalising drops sort orders and subtask order but keeps
 * every other field.
 */
#include "account_space/import_snapshot.h"

#include <gtest/gtest.h>

namespace norvel {
namespace {

// One task whose title covers every escaping case, with one optional date null and the other
// present.
TaskRow sample_task() {
  return {.id = "t1",
          .title = "say \"hi\"\\\n\t\x01\x7f/中文",
          .body = "",
          .due_date = std::nullopt,
          .scheduled_date = "2024-03-01",
          .important = 1,
          .urgent = 0,
          .completed = 1,
          .sort_order = -3,
          .created_at = "2024-03-01T01:00:00.000Z",
          .updated_at = "2024-03-01T02:00:00.000Z",
          .category = std::nullopt};
}

TEST(ImportSnapshot, HasOneFixedTextForm) {
  // The subtasks are out of id order on purpose: the snapshot keeps the order it is given, s2
  // before s1.
  std::vector<SubtaskRow> subtasks{{"s2", "b", 1, 0, "2024-03-01T01:00:00.000Z"},
                                   {"s1", "a", 0, 1, "2024-03-01T01:00:00.000Z"}};
  EXPECT_EQ(task_snapshot(sample_task(), subtasks),
            "{\"subtasks\":[[\"s2\",\"b\",1,0,\"2024-03-01T01:00:00.000Z\"],"
            "[\"s1\",\"a\",0,1,\"2024-03-01T01:00:00.000Z\"]],"
            "\"task\":[\"say \\\"hi\\\"\\\\\\n\\t\\u0001\x7f/中文\",\"\",null,\"2024-03-01\","
            "1,0,1,-3,\"2024-03-01T01:00:00.000Z\",\"2024-03-01T02:00:00.000Z\",null]}");
  // With no subtasks the array is written empty rather than left out, and it still comes first.
  EXPECT_EQ(task_snapshot(sample_task(), {}).substr(0, 15), "{\"subtasks\":[],");
}

// Columns may hold bytes that are not UTF-8; each comes out as U+FFFD, the
// same every time, and the snapshot is still JSON.
TEST(ImportSnapshot, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
  TaskRow task = sample_task();
  task.title = "Hi\xc0";
  task.category = "\xff";
  // The id ends in the first two bytes of a three-byte sequence that is cut short; the test
  // expects a single replacement character for the pair.
  std::vector<SubtaskRow> subtasks{{"s\xe4\xb8", "a\x80", 0, 0, "c"}};
  std::string snapshot = task_snapshot(task, subtasks);
  EXPECT_EQ(snapshot,
            "{\"subtasks\":[[\"s\xef\xbf\xbd\",\"a\xef\xbf\xbd\",0,0,\"c\"]],"
            "\"task\":[\"Hi\xef\xbf\xbd\",\"\",null,\"2024-03-01\",1,0,1,-3,"
            "\"2024-03-01T01:00:00.000Z\",\"2024-03-01T02:00:00.000Z\",\"\xef\xbf\xbd\"]}");
  EXPECT_NO_THROW(normalize_import_snapshot(snapshot));
}

TEST(ImportSnapshot, NormalisingIgnoresOrderButNothingElse) {
  TaskRow task = sample_task();
  // "ab" sorts before "abc", so the normalised order is the reverse of the given one. Each entry
  // keeps four of its five elements, and the task keeps ten of its eleven.
  std::vector<SubtaskRow> subtasks{{"abc", "x", 0, 0, "c"}, {"ab", "y", 0, 1, "c"}};
  nlohmann::json normal = normalize_import_snapshot(task_snapshot(task, subtasks));
  EXPECT_EQ(normal.at("subtasks").dump(), R"([["ab","y",0,"c"],["abc","x",0,"c"]])");
  EXPECT_EQ(normal.at("task").size(), 10u);

  TaskRow reordered = task;
  reordered.sort_order = 9;
  // The sort orders change and the subtask order is swapped: the raw text differs, but the normal
  // form does not.
  std::vector<SubtaskRow> swapped{{"ab", "y", 0, 5, "c"}, {"abc", "x", 0, 4, "c"}};
  EXPECT_NE(task_snapshot(reordered, swapped), task_snapshot(task, subtasks));
  EXPECT_EQ(normalize_import_snapshot(task_snapshot(reordered, swapped)), normal);

  TaskRow touched = task;
  // Normalising keeps updated_at, so a change to it alone still makes a difference.
  touched.updated_at = "2024-03-02T00:00:00.000Z";
  EXPECT_NE(normalize_import_snapshot(task_snapshot(touched, subtasks)), normal);
}

}  // namespace
}  // namespace norvel
