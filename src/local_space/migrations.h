// The schema of every data file (the local space and each account space) as
// one ordered list of migrations.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "db/migrate.h"

namespace norvel::local_space {

struct SchemaMigration {
  std::string_view description;
  std::string_view sql;
};

// The version a fully migrated file has: the length of SCHEMA_MIGRATIONS.
inline constexpr std::size_t kSchemaVersion = 15;

// The migration texts of migrations/, embedded at build time; an entry's
// version is its position plus 1.
extern const std::array<SchemaMigration, kSchemaVersion> SCHEMA_MIGRATIONS;

// The list the SQL bridge runs on the first load of "sqlite:notes.db".
std::vector<db::Migration> build_plugin_migrations();

// The list the native commands run on an account file.
std::vector<db::Migration> build_account_migrations();

// The TaskPayload of one stored task, exactly as the schema's triggers queue
// it: one row with one text column, bound to the task id; no row when the
// task does not exist.
inline constexpr std::string_view kTaskPayloadQuery =
    "SELECT payload FROM task_payloads WHERE task_id = ?";

}  // namespace norvel::local_space
