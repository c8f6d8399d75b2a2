// The start-up centring marker: a file "window-center-after-install" that an
// installer may leave in the application data folder to have the window
// centred once at the next start. The program never writes it; it only tests
// for it and deletes it once the front end has centred the window on request.
#pragma once

#include <filesystem>

namespace norvel {

inline constexpr const char* kStartupCenterMarker = "window-center-after-install";

// True when something whose attributes can be read (links followed) exists at
// the marker's path in `data_dir`: a file of any content or even a folder.
// Any failure to read the attributes means false; this never fails.
bool startup_center_requested(const std::filesystem::path& data_dir);

// Deletes the marker. A marker that is not there (or a folder on its path that
// is missing) is fine. Throws CommandError with the system's text when the
// deletion fails for any other reason, for instance when the marker is a
// folder; the marker then stays.
void acknowledge_startup_center(const std::filesystem::path& data_dir);

}  // namespace norvel
