#include "core/worker_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/reply.h"

namespace norvel {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsTasksAtTheSameTime) {
  WorkerPool pool(2);
  // Each task waits for the other: this only finishes if both run at once.
  // The limit only ends a wait that would never end.
  std::promise<void> a_started, b_started;
  auto a_seen = a_started.get_future().share();
  auto b_seen = b_started.get_future().share();
  std::atomic<int> done{0};
  pool.spawn([&] {
    a_started.set_value();
    if (b_seen.wait_for(60s) == std::future_status::ready) ++done;
  });
  pool.spawn([&] {
    b_started.set_value();
    if (a_seen.wait_for(60s) == std::future_status::ready) ++done;
  });
  pool.shutdown();
  EXPECT_EQ(done, 2);
}

TEST(WorkerPool, ShutdownFinishesQueuedTasksThenRefusesNewOnes) {
  WorkerPool pool(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) pool.spawn([&] { ++ran; });
  pool.shutdown();
  EXPECT_EQ(ran, 50);

  // A task refused after shutdown is destroyed unrun, and a reply it held
  // answers by itself instead of leaving its caller waiting.
  std::string answer;
  auto reply = std::make_shared<Reply>([&](Outcome o) { answer = o.error(); });
  EXPECT_FALSE(pool.spawn([reply] { reply->resolve(true); }));
  reply.reset();
  EXPECT_EQ(answer, kUnansweredText);
  pool.shutdown();  // idempotent
}

TEST(WorkerPool, ALaneRunsItsTasksOneAtATimeInOrderBesideOtherWork) {
  WorkerPool pool(4);
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0}, overlaps{0};
  // The other lane's first task waits until the first lane is done: both
  // lanes must be served at once, by different workers.
  std::promise<void> first_done;
  auto first_seen = first_done.get_future().share();
  std::atomic<bool> other_waited{false};
  pool.spawn_in_lane("other",
                     [&] { other_waited = first_seen.wait_for(60s) == std::future_status::ready; });
  for (int i = 0; i < 200; ++i) {
    pool.spawn_in_lane("first", [&, i] {
      if (++running > 1) ++overlaps;
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      if (i == 199) first_done.set_value();
      if (i % 50 == 0) throw std::runtime_error("a failing task does not stop its lane");
    });
  }
  pool.shutdown();
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(other_waited);
  EXPECT_FALSE(pool.spawn_in_lane("first", [] {}));
}

TEST(WorkerPool, ThrowingTaskDoesNotStopTheWorker) {
  WorkerPool pool(1);
  std::atomic<bool> after{false};
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([&] { after = true; });
  pool.shutdown();
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace norvel
