/*
 * Maps each command name the front end sends to a body and a way of scheduling it. command_table
 * looks the name up in kCommands. Inline commands run at once on the calling thread; the others
 * move onto the async runtime, and sync commands go into a lane per account so that calls for one
 * account run in the order they were made. Each body gets a Call holding the application handle
 * and the named arguments, and run turns its result or whatever it throws into one reply. The two
 * text functions word the answers for names the table cannot run.
 */
#include "main/command_table.h"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "account_space/account_space_preparation.h"
#include "account_space/account_token.h"
#include "account_space/local_import.h"
#include "account_space/server_base_url.h"
#include "core/command_arguments.h"
#include "core/worker_pool.h"
#include "local_space/local_space_commands.h"
#include "main/startup_center.h"
#include "sync_storage/sync_commands.h"

namespace norvel {

namespace {

// What a body sees of its invocation.
struct Call {
  // A reference to the invocation's handle, not a copy; everything built from it, such as
  // data_dir_of's resolver, relies on the handle outliving the call.
  AppHandle& app;
  // Reading a missing or mistyped argument throws, and run turns that into the error reply; an
  // integer 7 for accountId gives the "invalid args `accountId` ..." text.
  CommandArguments args;
};

using Body = Json (*)(const Call&);

// kInAccountLane: spawned behind the earlier calls for the same account file,
// in the order they were made. The sync commands decide by what earlier
// calls left (the change cursor, the newest queued operation); run side by
// side, a change could be taken for one processed before only because a call
// sent after it happened to finish first.
enum class Run { kInline, kSpawned, kInAccountLane };

// One row of kCommands: a name compared exactly with the invoked one, how the call is scheduled,
// and a plain function pointer so that the table can be constexpr.
struct Command {
  std::string_view name;
  Run run;
  Body body;
};

// Window and centring marker.

Json show_ready_window(const Call& call) {
  // This command is kInline, so it runs on the thread that called command_table; a thrown
  // CommandError becomes the reply's error text.
  call.app.show_ready_window();
  // Null is the success value of every command that returns nothing.
  return nullptr;
}

Json startup_center_requested_command(const Call& call) {
  // The folder is resolved afresh on every call.
  return startup_center_requested(call.app.resolve_app_data_dir());
}

Json acknowledge_startup_center_command(const Call& call) {
  acknowledge_startup_center(call.app.resolve_app_data_dir());
  return nullptr;
}

// Account token.

Json save_account_token_command(const Call& call) {
  // A missing or non-string token throws here, before anything reaches the token backend.
  std::string token = call.args.text("token");
  save_account_token(system_token_backend(), account_server_base_url(), token);
  return nullptr;
}

Json load_account_token_command(const Call&) {
  std::optional<std::string> token =
      load_account_token(system_token_backend(), account_server_base_url());
  // With no stored token the reply is null, not an error.
  if (!token) return nullptr;
  // The reply holds its own copy of the text, so wiping the loaded string afterwards leaves the
  // reply intact.
  Json reply = *token;
  wipe(*token);
  return reply;
}

Json delete_account_token_command(const Call&) {
  delete_account_token(system_token_backend(), account_server_base_url());
  return nullptr;
}

// Local space.

Json inspect_local_space_command(const Call& call) {
  return to_json(inspect_local_space(call.app.resolve_app_data_dir()));
}

Json backup_local_space_command(const Call& call) {
  return backup_local_space(call.app.resolve_app_data_dir());
}

Json clear_local_space_command(const Call& call) {
  // The record is parsed before clear_local_space is called, so a malformed expected summary fails
  // the call before the clear starts.
  LocalSpaceSummary expected = call.args.record("expected", read_local_space_summary);
  clear_local_space(call.app.resolve_app_data_dir(), expected);
  return nullptr;
}

// Account spaces.

// The data folder as the account-space commands name its failure.
std::filesystem::path account_space_data_dir(const Call& call) {
  try {
    return call.app.resolve_app_data_dir();
  } catch (const std::exception& error) {
    // Any std::exception from resolving becomes a CommandError whose text is this prefix followed
    // by the resolver's own message, as all three account-space commands report it.
    throw CommandError(std::string("无法定位数据目录：") + error.what());
  }
}

Json prepare_account_space_command(const Call& call) {
  // accountId is read before the folder is resolved, so a mistyped id is reported even when no
  // data folder can be found.
  std::string account_id = call.args.text("accountId");
  return to_json(
      prepare_account_space(account_space_data_dir(call), account_server_base_url(), account_id));
}

Json preview_local_import_command(const Call& call) {
  std::string account_id = call.args.text("accountId");
  return to_json(
      preview_local_import(account_space_data_dir(call), account_server_base_url(), account_id));
}

Json import_local_space_command(const Call& call) {
  std::string account_id = call.args.text("accountId");
  return to_json(
      import_local_space(account_space_data_dir(call), account_server_base_url(), account_id));
}

// Sync. The arguments are read in the order of each command's parameters;
// the bodies live in sync_storage/.

sync_storage::DataDirResolver data_dir_of(const Call& call) {
  // Captures the handle by reference and resolves only when sync_storage invokes it, so it is
  // valid only while the call runs.
  return [&app = call.app] { return app.resolve_app_data_dir(); };
}

Json apply_pulled_change(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::PulledChange change;
  change.account_id = a.text("accountId");
  change.sequence = a.integer("sequence");
  change.task_id = a.text("taskId");
  change.revision = a.integer("revision");
  change.remote_payload = a.optional_json("remotePayload");
  change.decision = a.text("decision");
  change.merged_payload = a.optional_json("mergedPayload");
  change.suggested_payload = a.optional_json("suggestedPayload");
  change.conflict_paths = a.text_list("conflictPaths");
  change.operation_id = a.optional_text("operationId");
  // Read as an integer only when optional_json finds it; otherwise newest_sequence keeps its
  // default.
  if (a.optional_json("newestSequence")) change.newest_sequence = a.integer("newestSequence");
  // All arguments are read before this line, so a bad one fails the call before sync_storage is
  // reached.
  sync_storage::apply_pulled_change(data_dir_of(call), change);
  return nullptr;
}

Json save_push_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::PushConflict conflict;
  conflict.account_id = a.text("accountId");
  conflict.task_id = a.text("taskId");
  conflict.local_payload = a.optional_json("localPayload");
  conflict.remote_payload = a.optional_json("remotePayload");
  conflict.suggested_payload = a.optional_json("suggestedPayload");
  conflict.remote_revision = a.integer("remoteRevision");
  conflict.paths = a.text_list("paths");
  conflict.operation_id = a.optional_text("operationId");
  conflict.committed_payload = a.optional_json("committedPayload");
  sync_storage::save_push_conflict(data_dir_of(call), conflict);
  return nullptr;
}

Json rebase_push_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::PushRebase rebase;
  rebase.account_id = a.text("accountId");
  rebase.task_id = a.text("taskId");
  // Unlike save_push_conflict, operationId and newestSequence are required here.
  rebase.operation_id = a.text("operationId");
  rebase.remote_revision = a.integer("remoteRevision");
  rebase.remote_payload = a.optional_json("remotePayload");
  rebase.merged_payload = a.optional_json("mergedPayload");
  rebase.newest_sequence = a.integer("newestSequence");
  sync_storage::rebase_push_conflict(data_dir_of(call), rebase);
  return nullptr;
}

Json acknowledge_sync_operation(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::AcceptedOperation accepted;
  accepted.account_id = a.text("accountId");
  accepted.operation_id = a.text("operationId");
  accepted.task_id = a.text("taskId");
  accepted.revision = a.integer("revision");
  accepted.sequence = a.integer("sequence");  // must be a valid integer; its value is not used
  accepted.payload = a.optional_json("payload");
  sync_storage::acknowledge_sync_operation(data_dir_of(call), accepted);
  return nullptr;
}

Json resolve_sync_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::ConflictResolution resolution;
  resolution.account_id = a.text("accountId");
  resolution.task_id = a.text("taskId");
  resolution.choice = a.text("choice");
  resolution.resolved_payload = a.optional_json("resolvedPayload");
  resolution.operation_id = a.text("operationId");
  // Optional in the same way as in apply_pulled_change.
  if (a.optional_json("newestSequence")) resolution.newest_sequence = a.integer("newestSequence");
  sync_storage::resolve_sync_conflict(data_dir_of(call), resolution);
  return nullptr;
}

Json save_remote_history_snapshot(const Call& call) {
  const CommandArguments& a = call.args;
  sync_storage::RemoteHistorySnapshot snapshot;
  snapshot.account_id = a.text("accountId");
  snapshot.device_id = a.text("deviceId");
  snapshot.revision = a.integer("revision");
  snapshot.checksum = a.text("checksum");
  // snapshotPayload is required, unlike the optional payloads of the other sync commands.
  snapshot.snapshot_payload = a.json_value("snapshotPayload");
  snapshot.updated_at = a.text("updatedAt");
  sync_storage::save_remote_history_snapshot(data_dir_of(call), snapshot);
  return nullptr;
}

// The declared size must equal the number of rows: six run inline, six are spawned and six run in
// account lanes.
constexpr std::array<Command, 18> kCommands{{
    {"show_ready_window", Run::kInline, show_ready_window},
    {"startup_center_requested", Run::kInline, startup_center_requested_command},
    {"acknowledge_startup_center", Run::kInline, acknowledge_startup_center_command},
    {"save_account_token", Run::kInline, save_account_token_command},
    {"load_account_token", Run::kInline, load_account_token_command},
    {"delete_account_token", Run::kInline, delete_account_token_command},
    {"inspect_local_space", Run::kSpawned, inspect_local_space_command},
    {"backup_local_space", Run::kSpawned, backup_local_space_command},
    {"clear_local_space", Run::kSpawned, clear_local_space_command},
    {"prepare_account_space", Run::kSpawned, prepare_account_space_command},
    {"preview_local_import", Run::kSpawned, preview_local_import_command},
    {"import_local_space", Run::kSpawned, import_local_space_command},
    {"apply_pulled_change", Run::kInAccountLane, apply_pulled_change},
    {"save_push_conflict", Run::kInAccountLane, save_push_conflict},
    {"rebase_push_conflict", Run::kInAccountLane, rebase_push_conflict},
    {"acknowledge_sync_operation", Run::kInAccountLane, acknowledge_sync_operation},
    {"resolve_sync_conflict", Run::kInAccountLane, resolve_sync_conflict},
    {"save_remote_history_snapshot", Run::kInAccountLane, save_remote_history_snapshot},
}};

const Command* find_command(std::string_view name) {
  // Linear scan in table order; the first row whose name matches wins.
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Reads the arguments, runs the body and answers: the whole life of one call.
void run(const Command& command, Invocation& invocation) {
  // Starts as the unanswered failure, so a throw that is not a std::exception still sends a reply
  // carrying kUnansweredText.
  Outcome outcome = Outcome::failure(kUnansweredText);
  try {
    // Built inside the try so that argument errors reach the reply the same way body errors do.
    Call call{*invocation.app, CommandArguments(command.name, invocation.payload)};
    outcome = Outcome::success(command.body(call));
  } catch (const std::exception& error) {
    // The exception's what() text becomes the reply's error text unchanged.
    outcome = Outcome::failure(error.what());
  } catch (...) {
    // Not a failure any body defines; the page still gets an answer.
  }
  // Reached on every path through the try, so each call sends one reply.
  invocation.reply.send(std::move(outcome));
}

}  // namespace

bool command_table(Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  // An unknown name returns false before anything is moved, so the invocation stays with the
  // caller to answer.
  if (!command) return false;
  if (command->run == Run::kInline) {
    // Completes, reply included, before command_table returns.
    run(*command, invocation);
    return true;
  }
  // Moved into shared ownership so that the copyable job keeps the invocation alive until run
  // replies; command points into the static table and needs no owner.
  auto task = std::make_shared<Invocation>(std::move(invocation));
  auto job = [command, task] { run(*command, *task); };
  if (command->run == Run::kInAccountLane) {
    // The arguments are read only when the call runs; a call without a
    // usable account id shares one lane with the others like it.
    auto account =
        task->payload.is_object() ? task->payload.find("accountId") : task->payload.end();
    // Only a string accountId names a lane; a number, a null, a missing field or a non-object
    // payload leaves the name empty.
    bool named = account != task->payload.end() && account->is_string();
    // accountId "abc" gives lane "account abc"; every call without a named id shares lane "account
    // ".
    async_runtime().spawn_in_lane("account " + (named ? account->get<std::string>() : ""), job);
  } else {
    async_runtime().spawn(job);
  }
  // True means the call was taken; for spawned and lane commands the reply comes later from the
  // job.
  return true;
}

std::string command_not_found_text(std::string_view command) {
  // For "foo" this gives "command foo not found".
  return "command " + std::string(command) + " not found";
}

std::string command_not_available_text(std::string_view command) {
  // For "foo" this gives "command foo is not available in this build".
  return "command " + std::string(command) + " is not available in this build";
}

}  // namespace norvel
