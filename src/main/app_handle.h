// The application handle: what the program's commands may ask of the program
// around them. The windowed shell implements it over its window; the test host
// implements it headlessly. A handle outlives every call made with it.
#ifndef NORVEL_MAIN_APP_HANDLE_H_
#define NORVEL_MAIN_APP_HANDLE_H_

#include <filesystem>

namespace norvel {

// The application identifier; the data folder carries its name.
inline constexpr const char* kAppIdentifier = "local.tavlo.prototype";

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application data folder: the user's data folder of the XDG base
  // directories ($XDG_DATA_HOME, by default ~/.local/share) joined with
  // kAppIdentifier. Only computes the path; creates nothing. Throws
  // CommandError with the shell's text when no such folder can be named.
  // Safe to call from any thread.
  virtual std::filesystem::path resolve_app_data_dir() const;

  // The body of show_ready_window, called on the main thread: shows window
  // "main" when the front end reports that it is ready. Throws CommandError
  // with "找不到主窗口" when there is no such window, or with the shell's
  // text when showing it fails.
  virtual void show_ready_window() = 0;
};

// The rule behind AppHandle::resolve_app_data_dir, given the two variables
// (null when unset). A relative $XDG_DATA_HOME is ignored, as the XDG base
// directory rules say. Throws CommandError when neither names a folder.
std::filesystem::path resolve_xdg_app_data_dir(const char* xdg_data_home, const char* home);

}  // namespace norvel

#endif  // NORVEL_MAIN_APP_HANDLE_H_
