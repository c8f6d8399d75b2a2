/*
 * Tests setup_app and run_command against FakeApp, which serves as both the shell App and the
 * window requests behind a real Presenter. Every window request and every service or tray creation
 * appends to log, so tests can assert the order of set-up steps and what a command did to the
 * window.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/test_util.h"
#include "main/command_table.h"

namespace norvel {
namespace {

using namespace std::chrono_literals;
using norvel::testing::error_of;

// presenter_ is built over *this as its window requests. context_ is declared first, so it is
// built before the presenter.
class FakeApp final : public shell::App, public shell::WindowRequests {
 public:
  explicit FakeApp(bool with_icon)
      : context_(config::build_app_context(config::embedded_assets())), presenter_(*this) {
    // Clearing the icon makes setup_app stop at the kMissingTrayIcon check.
    if (!with_icon) context_.default_window_icon.reset();
  }

  const config::AppContext& context() const override { return context_; }
  shell::Presenter& presenter() override { return presenter_; }
  void add_service(std::unique_ptr<shell::Service> service) override {
    log.push_back("service");
    services.push_back(std::move(service));
  }
  void create_tray(shell::TrayDefinition definition) override {
    log.push_back("tray");
    // "tray" is logged before the throw, so the attempt still shows while tray stays empty.
    if (tray_error) throw std::runtime_error(*tray_error);
    tray = std::move(definition);
  }
  const std::vector<std::string>& args() const override { return args_; }
  void send_to_channel(std::uint64_t, Json) override {}

  bool has_main_window() override { return true; }
  void unminimize() override { log.push_back("unminimize"); }
  void show() override { log.push_back("show"); }
  void focus() override { log.push_back("focus"); }
  void emit(std::string_view event) override { log.push_back("emit " + std::string(event)); }
  void post_show() override { posted_shows++; }

  std::vector<std::string> log;
  std::vector<std::unique_ptr<shell::Service>> services;
  std::optional<shell::TrayDefinition> tray;
  std::optional<std::string> tray_error;
  // Atomic because the detached delayed-show thread increments it while the test thread polls it.
  std::atomic<int> posted_shows{0};

 private:
  config::AppContext context_;
  shell::Presenter presenter_;
  std::vector<std::string> args_;
};

TEST(SetupApp, BuildsTheUpdaterTheDelayedShowAndTheTray) {
  FakeApp app(true);
  // A 1 ms delay makes the fallback show fire almost at once.
  ASSERT_NO_THROW(setup_app(app, 1ms));
  // Two services come from updater_services here, and the tray comes last.
  EXPECT_EQ(app.log, (std::vector<std::string>{"service", "service", "tray"}));
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->tooltip, "Norvel");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show");
  EXPECT_EQ(app.tray->menu[0].text, "显示便笺");
  EXPECT_EQ(app.tray->menu[1].id, "quit");
  EXPECT_EQ(app.tray->menu[1].text, "退出");
  EXPECT_EQ(app.tray->icon.width, 32);

  // Nothing showed the window, so the delayed show does.
  ASSERT_TRUE(testing::eventually([&] { return app.posted_shows != 0; }));
  // Exactly one show is posted, not one per poll.
  EXPECT_EQ(app.posted_shows, 1);

  // The tray's handlers reach the presenter.
  app.tray->on_menu_event(app, "quit");
  // The "quit" id passes through the presenter and is emitted as tray-exit-requested.
  EXPECT_EQ(app.log.back(), "emit tray-exit-requested");
}

TEST(SetupApp, StopsWithoutADefaultWindowIcon) {
  FakeApp app(false);
  // A one-hour delay keeps the fallback show from firing during the test.
  EXPECT_EQ(error_of([&] { setup_app(app, 1h); }), kMissingTrayIcon);
  EXPECT_FALSE(app.tray);
}

TEST(SetupApp, ReportsATrayThatCannotBeBuilt) {
  FakeApp app(true);
  app.tray_error = "no tray";
  // create_tray's exception text passes out of setup_app unchanged.
  EXPECT_EQ(error_of([&] { setup_app(app, 1h); }), "no tray");
}

TEST(RunCommand, ShowReadyWindowReachesTheWindowAndUnknownNamesAreAnswered) {
  FakeApp app(true);
  std::vector<std::pair<bool, std::string>> answers;
  auto reply = [&] {
    return Reply([&](Outcome o) {
      answers.emplace_back(o.ok(), o.ok() ? to_json_text(o.value()) : o.error());
    });
  };
  run_command(app, "show_ready_window", Json::object(), reply());
  run_command(app, "no_such_command", Json::object(), reply());
  ASSERT_EQ(answers.size(), 2u);
  // "null" is the JSON text of show_ready_window's empty result.
  EXPECT_EQ(answers[0], std::pair(true, std::string("null")));
  // Showing the ready window asked the window only to show: no unminimize, focus or emit.
  EXPECT_EQ(app.log, std::vector<std::string>{"show"});
  EXPECT_TRUE(app.presenter().main_window_shown());
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, command_not_found_text("no_such_command"));
}

}  // namespace
}  // namespace norvel
