// The one handler of the program's own commands.
//
// The page invokes a command by name with a JSON object of arguments. Names
// that begin with "plugin:" are the shell's own operations and never come
// here; every other invocation is handed to command_table(), which knows
// eighteen commands:
//
//   inline (run on the calling thread, the main thread, before it returns):
//     show_ready_window, startup_center_requested, acknowledge_startup_center,
//     save_account_token, load_account_token, delete_account_token
//   spawned (handed to the asynchronous run time as detached tasks):
//     inspect_local_space, backup_local_space, clear_local_space,
//     prepare_account_space, preview_local_import, import_local_space,
//     apply_pulled_change, save_push_conflict, rebase_push_conflict,
//     acknowledge_sync_operation, resolve_sync_conflict,
//     save_remote_history_snapshot
//   the six sync commands (the last six) run one at a time per account file,
//   in the order they were made; the others run side by side.
//
// A command reads its arguments (see core/command_arguments.h), runs its body and
// answers the invocation's reply exactly once: with its reply value as JSON
// (records with their members in declared order) or with an error text. A
// spawned command reads its arguments only when its task runs, so even a call
// whose arguments will fail is answered later, not by command_table() itself.
// Commands whose bodies this build does not have answer with an error saying
// so. The table keeps no state between calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/reply.h"
#include "main/app_handle.h"

namespace norvel {

struct Invocation {
  std::string command;             // the name, matched byte for byte
  Json payload;                    // the arguments object as the page sent it
  std::shared_ptr<AppHandle> app;  // the program the call came from; never null
  Reply reply;                     // answers the page's call once, from any thread
};

// Handles one invocation. Returns false only for a name that is not one of the
// eighteen (compared byte for byte, case and blanks included); the invocation
// is then left untouched and its caller answers with
// command_not_found_text(). Otherwise returns true, having taken the
// invocation over: an inline command has answered before the return, a
// spawned one answers from its task.
bool command_table(Invocation& invocation);

// The shell's answer to a name outside the table.
std::string command_not_found_text(std::string_view command);

// The answer of a command whose body is not part of this build.
std::string command_not_available_text(std::string_view command);

}  // namespace norvel
