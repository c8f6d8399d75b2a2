// The application handle: what the program's commands may ask of the program
// around them. The windowed shell implements it over its window; the test host
// implements it headlessly. A handle outlives every call made with it.
#pragma once

#include <filesystem>

#include "core/app_data_dir.h"

namespace norvel {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application data folder (see core/app_data_dir.h).
  virtual std::filesystem::path resolve_app_data_dir() const;

  // The body of show_ready_window, called on the main thread: shows window
  // "main" when the front end reports that it is ready. Throws CommandError
  // with "找不到主窗口" when there is no such window, or with the shell's
  // text when showing it fails.
  virtual void show_ready_window() = 0;
};

}  // namespace norvel
