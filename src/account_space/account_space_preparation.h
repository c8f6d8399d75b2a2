// Preparing an account's own database file: the only code path that creates
// one. It checks that the file is this account's (or new, or empty), brings
// its schema to the last version, binds it to the account and counts what it
// holds. Files it does not recognise are refused, never repaired.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/reply.h"

namespace norvel {

struct AccountSpaceStatus {
  std::string database_url;
  std::uint64_t task_count = 0;
  // rows of history_days, history_tasks, history_subtasks and task_events
  std::uint64_t history_count = 0;
  bool imported = false;  // the local space was imported before
  std::uint64_t outbox_count = 0;
};

// {"databaseUrl", "taskCount", "historyCount", "imported", "canImport"
// (always true), "outboxCount"}, in this order.
Json to_json(const AccountSpaceStatus& status);

// Creates, checks, migrates and binds "account-{id}.db" in `data_dir` (made
// when missing) for the account on the server `server_base_url`. Throws
// CommandError with the text the user sees.
AccountSpaceStatus prepare_account_space(const std::filesystem::path& data_dir,
                                         std::string_view server_base_url,
                                         std::string_view account_id);

}  // namespace norvel
