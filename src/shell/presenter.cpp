#include "shell/presenter.h"

#include <thread>

#include "core/reply.h"

namespace norvel::shell {

namespace {

// Failures of the single requests of a restore are ignored on purpose: the
// next step still has a chance to bring the window back.
template <typename Request>
void attempt(Request request) {
  try {
    request();
  } catch (const std::exception&) {
  }
}

}  // namespace

void Presenter::restore_main_window() {
  if (!window_.has_main_window()) return;
  attempt([&] { window_.unminimize(); });
  attempt([&] { window_.show(); });
  main_window_shown_.exchange(true);
  attempt([&] { window_.focus(); });
  attempt([&] { window_.emit(kReopenRequested); });
}

void Presenter::show_ready_window() {
  if (!window_.has_main_window()) throw CommandError(std::string(kMissingMainWindow));
  window_.show();
  main_window_shown_.exchange(true);
}

void Presenter::startup_show_fallback(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (main_window_shown_.exchange(true)) return;
  window_.post_show();
}

void Presenter::on_tray_icon_event(const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == TrayIconEvent::Button::kLeft &&
      event.state == TrayIconEvent::State::kUp) {
    restore_main_window();
  }
}

void Presenter::on_tray_menu_event(std::string_view id) {
  if (id == "show") {
    restore_main_window();
  } else if (id == "quit") {
    restore_main_window();
    // The page decides whether and when the program ends.
    if (window_.has_main_window()) attempt([&] { window_.emit(kTrayExitRequested); });
  }
}

void Presenter::on_second_instance(const std::vector<std::string>&, const std::string&) {
  restore_main_window();
}

}  // namespace norvel::shell
