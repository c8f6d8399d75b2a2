#include "main/command_table.h"

#include <array>
#include <exception>

#include "core/command_arguments.h"
#include "core/worker_pool.h"
#include "local_space/local_space_commands.h"
#include "main/startup_center.h"

namespace norvel {

namespace {

// What a body sees of its invocation.
struct Call {
  AppHandle& app;
  CommandArguments args;
};

using Body = Json (*)(const Call&);

enum class Run { kInline, kSpawned };

struct Command {
  std::string_view name;
  Run run;
  Body body;
};

[[noreturn]] void not_available(const Call& call) {
  throw CommandError(command_not_available_text(call.args.command()));
}

// Window and centring marker.

Json show_ready_window(const Call& call) {
  call.app.show_ready_window();
  return nullptr;
}

Json startup_center_requested_command(const Call& call) {
  return startup_center_requested(call.app.resolve_app_data_dir());
}

Json acknowledge_startup_center_command(const Call& call) {
  acknowledge_startup_center(call.app.resolve_app_data_dir());
  return nullptr;
}

// Account token.

Json save_account_token(const Call& call) {
  call.args.text("token");
  not_available(call);
}

Json load_account_token(const Call& call) {
  not_available(call);
}

Json delete_account_token(const Call& call) {
  not_available(call);
}

// Local space.

Json inspect_local_space_command(const Call& call) {
  return to_json(inspect_local_space(call.app.resolve_app_data_dir()));
}

Json backup_local_space_command(const Call& call) {
  return backup_local_space(call.app.resolve_app_data_dir());
}

Json clear_local_space_command(const Call& call) {
  LocalSpaceSummary expected = call.args.record("expected", read_local_space_summary);
  clear_local_space(call.app.resolve_app_data_dir(), expected);
  return nullptr;
}

// Account spaces.

Json prepare_account_space(const Call& call) {
  call.args.text("accountId");
  not_available(call);
}

Json preview_local_import(const Call& call) {
  call.args.text("accountId");
  not_available(call);
}

Json import_local_space(const Call& call) {
  call.args.text("accountId");
  not_available(call);
}

// Sync. The arguments are read in the order of each command's parameters.

Json apply_pulled_change(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.integer("sequence");
  a.text("taskId");
  a.integer("revision");
  a.optional_json("remotePayload");
  a.text("decision");
  a.optional_json("mergedPayload");
  a.optional_json("suggestedPayload");
  a.text_list("conflictPaths");
  a.optional_text("operationId");
  not_available(call);
}

Json save_push_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.text("taskId");
  a.optional_json("localPayload");
  a.optional_json("remotePayload");
  a.optional_json("suggestedPayload");
  a.integer("remoteRevision");
  a.text_list("paths");
  not_available(call);
}

Json rebase_push_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.text("taskId");
  a.text("operationId");
  a.integer("remoteRevision");
  a.optional_json("remotePayload");
  a.optional_json("mergedPayload");
  not_available(call);
}

Json acknowledge_sync_operation(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.text("operationId");
  a.text("taskId");
  a.integer("revision");
  a.integer("sequence");  // must be a valid integer; its value is not used
  a.optional_json("payload");
  not_available(call);
}

Json resolve_sync_conflict(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.text("taskId");
  a.text("choice");
  a.optional_json("resolvedPayload");
  a.text("operationId");
  not_available(call);
}

Json save_remote_history_snapshot(const Call& call) {
  const CommandArguments& a = call.args;
  a.text("accountId");
  a.text("deviceId");
  a.integer("revision");
  a.text("checksum");
  a.json_value("snapshotPayload");
  a.text("updatedAt");
  not_available(call);
}

constexpr std::array<Command, 18> kCommands{{
    {"show_ready_window", Run::kInline, show_ready_window},
    {"startup_center_requested", Run::kInline, startup_center_requested_command},
    {"acknowledge_startup_center", Run::kInline, acknowledge_startup_center_command},
    {"save_account_token", Run::kInline, save_account_token},
    {"load_account_token", Run::kInline, load_account_token},
    {"delete_account_token", Run::kInline, delete_account_token},
    {"inspect_local_space", Run::kSpawned, inspect_local_space_command},
    {"backup_local_space", Run::kSpawned, backup_local_space_command},
    {"clear_local_space", Run::kSpawned, clear_local_space_command},
    {"prepare_account_space", Run::kSpawned, prepare_account_space},
    {"preview_local_import", Run::kSpawned, preview_local_import},
    {"import_local_space", Run::kSpawned, import_local_space},
    {"apply_pulled_change", Run::kSpawned, apply_pulled_change},
    {"save_push_conflict", Run::kSpawned, save_push_conflict},
    {"rebase_push_conflict", Run::kSpawned, rebase_push_conflict},
    {"acknowledge_sync_operation", Run::kSpawned, acknowledge_sync_operation},
    {"resolve_sync_conflict", Run::kSpawned, resolve_sync_conflict},
    {"save_remote_history_snapshot", Run::kSpawned, save_remote_history_snapshot},
}};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Reads the arguments, runs the body and answers: the whole life of one call.
void run(const Command& command, Invocation& invocation) {
  Outcome outcome = Outcome::failure(kUnansweredText);
  try {
    Call call{*invocation.app, CommandArguments(command.name, invocation.payload)};
    outcome = Outcome::success(command.body(call));
  } catch (const std::exception& error) {
    outcome = Outcome::failure(error.what());
  } catch (...) {
    // Not a failure any body defines; the page still gets an answer.
  }
  invocation.reply.send(std::move(outcome));
}

}  // namespace

bool command_table(Invocation& invocation) {
  const Command* command = find_command(invocation.command);
  if (!command) return false;
  if (command->run == Run::kInline) {
    run(*command, invocation);
    return true;
  }
  auto task = std::make_shared<Invocation>(std::move(invocation));
  async_runtime().spawn([command, task] { run(*command, *task); });
  return true;
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string command_not_available_text(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build";
}

}  // namespace norvel
