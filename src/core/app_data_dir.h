// Where the program keeps its data: the user's data folder of the XDG base
// directories joined with the application identifier. The data files, the
// backups and the web view's storage all live there.
#pragma once

#include <filesystem>

namespace norvel {

// The application identifier; the data folder carries its name.
inline constexpr const char* kAppIdentifier = "local.tavlo.prototype";

// The application data folder: $XDG_DATA_HOME (by default ~/.local/share)
// joined with kAppIdentifier. Only computes the path; creates nothing.
// Throws CommandError with the shell's text when no such folder can be
// named. Safe to call from any thread.
std::filesystem::path resolve_app_data_dir();

// The rule behind resolve_app_data_dir, given the two variables (null when
// unset). A relative $XDG_DATA_HOME is ignored, as the XDG base directory
// rules say. Throws CommandError when neither names a folder.
std::filesystem::path resolve_xdg_app_data_dir(const char* xdg_data_home, const char* home);

}  // namespace norvel
