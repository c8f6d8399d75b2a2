/*
 * Tests save_remote_history_snapshot: value checks that come before the account is reached, a
 * stored copy that only moves forward, and refusal of this device's own id. Each call runs through
 * failure_of, whose text is empty on success. Snapshot comparisons show that an ignored or refused
 * offer writes nothing.
 */
#include <gtest/gtest.h>

#include "sync_storage/device_id.h"
#include "sync_storage/sync_commands.h"
#include "sync_storage/sync_fixture.h"

namespace norvel::sync_storage {
namespace {

using testing::BoundSpace;
using testing::failure_of;
using testing::kAccountId;

constexpr const char* kOther = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const std::string kSum(64, 'a');

// Builds a valid offer from kOther at the given revision; the extra member "x" shows the shape
// check allows members beyond the four arrays.
RemoteHistorySnapshot snapshot(std::int64_t revision, std::string checksum = kSum) {
  return {
      .account_id = kAccountId,
      .device_id = kOther,
      .revision = revision,
      .checksum = std::move(checksum),
      .snapshot_payload = Json::parse(
          R"({"tasks":[{"title":"t","local_date":"2024-03-01"}],"days":[],"subtasks":[],"events":[],"x":1})"),
      .updated_at = "2024-03-02T00:00:00.000Z"};
}

// Every case carries a bad account id but only the unchanged last case reports it, which shows
// each value error is raised before the account is checked.
TEST(RemoteHistory, ValuesAreCheckedBeforeTheFileIsOpened) {
  auto with = [](auto change) {
    RemoteHistorySnapshot s = snapshot(1);
    s.account_id = "not an account";  // would fail later, if it were reached
    change(s);
    return s;
  };
  struct Case {
    RemoteHistorySnapshot snapshot;
    std::string error;
  };
  const Case cases[] = {
      {with([](auto& s) { s.device_id = "device-1"; }), "历史来源设备标识无效"},
      {with([](auto& s) { s.device_id = "9a8b7c6d5e4f4a3b8c2d1e0f9a8b7c6d"; }),
       "历史来源设备标识格式无效"},
      {with([](auto& s) { s.device_id = std::string("{") + kOther + "}"; }),
       "历史来源设备标识格式无效"},
      {with([](auto& s) { s.device_id = std::string("urn:uuid:") + kOther; }),
       "历史来源设备标识格式无效"},
      {with([](auto& s) { s.revision = 0; }), "远端历史快照版本或校验值无效"},
      {with([](auto& s) { s.checksum = std::string(63, 'a'); }), "远端历史快照版本或校验值无效"},
      {with([](auto& s) { s.checksum = std::string(63, 'a') + "g"; }),
       "远端历史快照版本或校验值无效"},
      {with([](auto& s) { s.snapshot_payload["days"] = Json::object(); }), "远端历史快照结构无效"},
      {with([](auto& s) { s.snapshot_payload.erase("events"); }), "远端历史快照结构无效"},
      {with([](auto& s) { s.snapshot_payload = Json::array(); }), "远端历史快照结构无效"},
      {with([](auto&) {}), "账号标识无效"},
  };
  BoundSpace space;
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { save_remote_history_snapshot(space.data_dir(), c.snapshot); }),
              c.error)
        << c.snapshot.device_id;
  }
}

TEST(RemoteHistory, ACopyOnlyMovesForward) {
  BoundSpace space;
  auto save = [&](RemoteHistorySnapshot s) {
    return failure_of([&] { save_remote_history_snapshot(space.data_dir(), s); });
  };
  // Upper-case id and checksum are kept in lower case.
  RemoteHistorySnapshot first = snapshot(5, std::string(64, 'B'));
  for (char& c : first.device_id) c = static_cast<char>(std::toupper(c));
  ASSERT_EQ(save(first), "");
  EXPECT_EQ(space.text("SELECT checksum FROM sync_remote_history WHERE device_id=?", kOther),
            std::string(64, 'b'));
  // The stored text has its members in sorted order, as written by payload_json_text.
  EXPECT_EQ(
      space.text("SELECT snapshot_payload FROM sync_remote_history WHERE device_id=?", kOther),
      R"({"days":[],"events":[],"subtasks":[],"tasks":[{"local_date":"2024-03-01","title":"t"}],"x":1})");
  std::string stored = space.snapshot();
  EXPECT_EQ(save(snapshot(4, std::string(64, 'c'))), "");  // older: ignored
  EXPECT_EQ(save(snapshot(5, std::string(64, 'b'))), "");  // the same: nothing to do
  EXPECT_EQ(save(snapshot(5, std::string(64, 'c'))), "相同历史版本的校验值不一致");
  // None of the three offers after the first changed anything.
  EXPECT_EQ(space.snapshot(), stored);
  ASSERT_EQ(save(snapshot(6, std::string(64, 'd'))), "");
  // A higher revision replaces the copy in its one row.
  EXPECT_EQ(space.int64("SELECT revision FROM sync_remote_history"), 6);
  EXPECT_EQ(space.count("sync_remote_history"), 1);
  space.expect_invariants();
}

TEST(RemoteHistory, TheOwnSourceIsRefused) {
  BoundSpace space;
  RemoteHistorySnapshot own = snapshot(1);
  own.device_id = testing::kDeviceId;
  // Upper-casing the own id does not hide it, since the id is made canonical before it is
  // compared.
  for (char& c : own.device_id) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(failure_of([&] { save_remote_history_snapshot(space.data_dir(), own); }),
            "不能把本机历史保存为远端来源");
  EXPECT_EQ(space.count("sync_remote_history"), 0);
}

}  // namespace
}  // namespace norvel::sync_storage
