// Where the program keeps its data: the user's data folder of the XDG base
// directories joined with the application identifier. The data files, the
// backups and the web view's storage all live there.
#pragma once

#include <filesystem>
#include <system_error>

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

// The folder holds the user's tasks, history and account files: it is made
// open to this user alone (0700), and so are the folders the program makes
// inside it; the files the program writes there are 0600.

// Creates `folder` when it is missing: the folders above it as usual, the
// folder itself with mode 0700. An existing folder is left as it is; anything
// else in its place is ENOTDIR. Returns the error of the step that failed.
std::error_code create_private_folder(const std::filesystem::path& folder);

// At start: creates the data folder 0700 when it is missing, and narrows an
// existing one of this user that others may enter or read (older versions
// made it 0755) to its owner's rights. Only the folder itself changes: what
// it holds keeps its rights, and a folder of another user is left alone.
// Failures are left to the commands that use the folder. Never throws.
void secure_app_data_dir(const std::filesystem::path& folder) noexcept;

// For a folder whose contents another program writes: the web view's
// storage and cache. WebKit makes its folders and files by the umask (0755
// and 0644 on a stock system) and lets no one choose their modes, while the
// process umask must stay as it is for the programs this one starts. So the
// folder is created 0700 when missing and given a default ACL that grants
// its owner alone: the kernel then makes every folder and file created
// beneath it, by any process, 0700 and 0600 at most whatever the umask, and
// new folders carry the same ACL down. A folder without that ACL yet (an
// older version's, or one on a file system without ACLs) is narrowed first:
// every folder beneath to 0700 with the ACL, every file to its owner's
// rights. Links and what belongs to another user are left alone. Returns
// whether the ACL is in place, that is whether new entries come out private
// too. Never throws.
bool secure_private_tree(const std::filesystem::path& folder) noexcept;

}  // namespace norvel
