// How the native side makes the window "main" visible and brings it back:
// the page's ready report, the delayed show at start-up, the tray and the
// second launch. The native side only shows, unminimises and focuses the
// window and sends two events; hiding, placing and closing it is the page's.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace norvel::shell {

inline constexpr std::string_view kReopenRequested = "reopen-requested";
inline constexpr std::string_view kTrayExitRequested = "tray-exit-requested";
inline constexpr std::string_view kMissingMainWindow = "找不到主窗口";

// Requests on the window "main" as the shell carries them out. A request that
// fails throws CommandError with the shell's text of the failure. Every
// function is called on the main thread except post_show.
class WindowRequests {
 public:
  virtual ~WindowRequests() = default;
  virtual bool has_main_window() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  // Sends an event with payload null to every listener of the page.
  virtual void emit(std::string_view event) = 0;
  // From any thread: hands "show the window main, if it still exists" to the
  // event loop and returns at once.
  virtual void post_show() = 0;
};

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  enum class State { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  State state = State::kUp;
};

class Presenter {
 public:
  explicit Presenter(WindowRequests& window) : window_(window) {}

  // Unminimise, show, focus and "reopen-requested"; each step runs whatever
  // became of the one before. Nothing at all when the window is gone.
  void restore_main_window();

  // The page's ready report: show the window. Throws CommandError with
  // "找不到主窗口" or the shell's text of the failed show.
  void show_ready_window();

  // Body of the delayed-show thread: after the delay, show the window unless
  // something showed it before.
  void startup_show_fallback(std::chrono::milliseconds delay);

  void on_tray_icon_event(const TrayIconEvent& event);
  void on_tray_menu_event(std::string_view id);
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

  bool main_window_shown() const { return main_window_shown_.load(); }

 private:
  WindowRequests& window_;
  // Set once by the first show, never cleared: a later hide or minimise is
  // never undone by the delayed show.
  std::atomic<bool> main_window_shown_{false};
};

}  // namespace norvel::shell
