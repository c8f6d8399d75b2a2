/*
 * Tests Presenter against a fake WindowRequests that logs every request in order and can make each
 * one throw. The cases check the order of the restore steps, that failures inside a restore are
 * swallowed while a failed ready-show reaches the caller and leaves the shown flag clear, which
 * tray icon and menu events restore the window, and that second-launch arguments are ignored. They
 * also check that the delayed start-up show posts only when nothing showed the window first, and
 * that it waits its whole delay. Each case builds a fresh FakeWindow and Presenter, so the log and
 * the flag start empty.
 */
#include "shell/presenter.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/reply.h"
#include "db/test_util.h"

namespace norvel::shell {
namespace {

using namespace std::chrono_literals;
using norvel::testing::error_of;

// Records every request in order; any request can be made to fail.
class FakeWindow : public WindowRequests {
 public:
  // What has_main_window reports; Presenter checks it once at the start of a restore, so clearing
  // it mid-restore does not stop the remaining steps.
  bool exists = true;
  bool fail_requests = false;
  // Only a positive value counts down, so the default -1 never makes the window vanish.
  int vanish_after_emits = -1;  // the window is destroyed after this many emits
  std::vector<std::string> log;

  bool has_main_window() override { return exists; }
  void unminimize() override { record("unminimize"); }
  void show() override { record("show"); }
  void focus() override { record("focus"); }
  void emit(std::string_view event) override {
    // With vanish_after_emits = 1, the first emit (reopen-requested) drops the counter to 0 and
    // clears exists, yet that emit is still logged.
    bool vanish = vanish_after_emits > 0 && --vanish_after_emits == 0;
    if (vanish) exists = false;
    record("emit " + std::string(event));
  }
  // Logged without record, so post_show never throws even with fail_requests set.
  void post_show() override { log.push_back("post_show"); }

 private:
  // Logs before throwing, so a failed request still shows up in the log; the failing run of the
  // restore test depends on this.
  void record(std::string what) {
    log.push_back(std::move(what));
    if (fail_requests) throw CommandError("request failed");
  }
};

using Log = std::vector<std::string>;
const Log kRestore = {"unminimize", "show", "focus", "emit reopen-requested"};

TEST(Presenter, RestoreRunsEveryStepEvenWhenRequestsFail) {
  for (bool failing : {false, true}) {
    FakeWindow window;
    window.fail_requests = failing;
    Presenter presenter(window);
    presenter.restore_main_window();
    // Even when every step throws after logging, all four steps appear, and the flag is set,
    // because the exchange after show runs whatever show did.
    EXPECT_EQ(window.log, kRestore);
    EXPECT_TRUE(presenter.main_window_shown());
  }
}

TEST(Presenter, NothingHappensWithoutTheWindow) {
  FakeWindow window;
  window.exists = false;
  Presenter presenter(window);
  presenter.restore_main_window();
  presenter.on_tray_menu_event("quit");
  // show_ready_window throws kMissingMainWindow before any request, and the quit event restores
  // nothing and emits nothing, so the log stays empty.
  EXPECT_EQ(error_of([&] { presenter.show_ready_window(); }), kMissingMainWindow);
  EXPECT_TRUE(window.log.empty());
  EXPECT_FALSE(presenter.main_window_shown());
}

TEST(Presenter, ShowReadyWindowSetsTheFlagOnlyAfterASuccessfulShow) {
  FakeWindow window;
  window.fail_requests = true;
  Presenter presenter(window);
  // The first show is logged and throws, so the flag exchange after it never runs; the final log
  // therefore holds both attempts.
  EXPECT_EQ(error_of([&] { presenter.show_ready_window(); }), "request failed");
  EXPECT_FALSE(presenter.main_window_shown());
  window.fail_requests = false;
  EXPECT_NO_THROW(presenter.show_ready_window());
  EXPECT_TRUE(presenter.main_window_shown());
  EXPECT_EQ(window.log, (Log{"show", "show"}));
}

TEST(Presenter, TrayIconRestoresOnlyOnTheReleaseOfTheLeftButton) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  const std::pair<TrayIconEvent, bool> cases[] = {
      {{K::kClick, B::kLeft, S::kUp}, true},        {{K::kClick, B::kLeft, S::kDown}, false},
      {{K::kClick, B::kRight, S::kUp}, false},      {{K::kClick, B::kMiddle, S::kUp}, false},
      {{K::kDoubleClick, B::kLeft, S::kUp}, false}, {{K::kEnter, B::kLeft, S::kUp}, false},
      {{K::kMove, B::kLeft, S::kUp}, false},        {{K::kLeave, B::kLeft, S::kUp}, false},
  };
  for (const auto& [event, restores] : cases) {
    FakeWindow window;
    Presenter presenter(window);
    presenter.on_tray_icon_event(event);
    // The kind is streamed into the failure message to tell the cases apart.
    EXPECT_EQ(window.log, restores ? kRestore : Log{}) << static_cast<int>(event.kind);
  }
}

TEST(Presenter, TrayMenu) {
  Log quit = kRestore;
  quit.push_back("emit tray-exit-requested");
  const std::pair<std::string_view, Log> cases[] = {
      {"show", kRestore}, {"quit", quit}, {"Show", {}}, {"", {}}, {"exit", {}}};
  for (const auto& [id, expected] : cases) {
    FakeWindow window;
    Presenter presenter(window);
    presenter.on_tray_menu_event(id);
    EXPECT_EQ(window.log, expected) << id;
  }
  // The window is destroyed while it comes back: the exit request is not sent.
  FakeWindow window;
  // The window vanishes on the reopen-requested emit, so the has_main_window check before the exit
  // event fails and no second emit is logged.
  window.vanish_after_emits = 1;
  Presenter presenter(window);
  presenter.on_tray_menu_event("quit");
  EXPECT_EQ(window.log, kRestore);
}

TEST(Presenter, SecondLaunchRestoresAndIgnoresItsArguments) {
  FakeWindow window;
  Presenter presenter(window);
  presenter.on_second_instance({"--anything", "file.txt"}, "/somewhere");
  EXPECT_EQ(window.log, kRestore);
}

TEST(Presenter, DelayedShowOnlyWhenNothingShowedTheWindowFirst) {
  {
    FakeWindow window;
    Presenter presenter(window);
    // A fresh Presenter has the flag clear, so the exchange returns false, post_show is called,
    // and the fallback itself sets the flag.
    presenter.startup_show_fallback(1ms);
    EXPECT_EQ(window.log, Log{"post_show"});
    EXPECT_TRUE(presenter.main_window_shown());
  }
  {
    // Shown by the page, then hidden by it: the delayed show does not undo the hide.
    FakeWindow window;
    Presenter presenter(window);
    // Sets the flag, so the fallback's exchange returns true and it posts nothing.
    ASSERT_NO_THROW(presenter.show_ready_window());
    presenter.startup_show_fallback(1ms);
    EXPECT_EQ(window.log, Log{"show"});
  }
  {
    FakeWindow window;
    Presenter presenter(window);
    // A restore also sets the flag, so the fallback adds nothing after the four restore steps.
    presenter.restore_main_window();
    presenter.startup_show_fallback(1ms);
    EXPECT_EQ(window.log, kRestore);
  }
}

TEST(Presenter, DelayedShowWaitsTheWholeDelay) {
  FakeWindow window;
  Presenter presenter(window);
  // steady_clock is monotonic, so a change of the wall clock cannot shorten the measured delay.
  auto start = std::chrono::steady_clock::now();
  presenter.startup_show_fallback(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

}  // namespace
}  // namespace norvel::shell
