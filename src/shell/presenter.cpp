#include "shell/presenter.h"

#include <thread>

namespace norvel::shell {

void Presenter::restore_main_window() {
  if (!window_.has_main_window()) return;
  // Failures of the single requests are ignored on purpose: the next step
  // still has a chance to bring the window back.
  (void)window_.unminimize();
  (void)window_.show();
  main_window_shown_.exchange(true);
  (void)window_.focus();
  (void)window_.emit(kReopenRequested);
}

std::optional<std::string> Presenter::show_ready_window() {
  if (!window_.has_main_window()) return std::string(kMissingMainWindow);
  if (auto error = window_.show()) return error;
  main_window_shown_.exchange(true);
  return std::nullopt;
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
    if (window_.has_main_window()) (void)window_.emit(kTrayExitRequested);
  }
}

void Presenter::on_second_instance(const std::vector<std::string>&, const std::string&) {
  restore_main_window();
}

}  // namespace norvel::shell
