// Schema migrations and their bookkeeping in `_vela_migrations`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace norvel::db {

using Checksum = std::array<std::uint8_t, 48>;

// The SHA-384 digest of `text`.
Checksum sha384(std::string_view text);

// One forward migration, run inside a transaction of its own.
struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;
  Checksum checksum;  // sha384(sql)

  static Migration make(std::int64_t version, std::string description, std::string sql);
};

// The name of the bookkeeping table every migrated file holds:
//   version BIGINT PRIMARY KEY, description TEXT NOT NULL,
//   installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
//   success BOOLEAN NOT NULL, checksum BLOB NOT NULL (SHA-384 of the text),
//   execution_time BIGINT NOT NULL (nanoseconds; -1 until committed).
inline constexpr std::string_view kMigrationsTable = "_vela_migrations";

// Brings the file to the last version of `migrations`:
// 1. creates the bookkeeping table when it is missing;
// 2. refuses the file if a migration is recorded as unsuccessful;
// 3. refuses it if it records a version the list lacks, or a version whose
//    checksum differs from the list's;
// 4. applies every missing version in ascending order, each in one
//    transaction with its bookkeeping row (execution_time -1), then records
//    the elapsed time once the transaction has committed.
// Stops at the first failure and throws Error with its text; a migration
// that fails is rolled back with its bookkeeping row. A refused file is left
// unchanged.
void run_migrations(Connection& connection, std::span<const Migration> migrations);

}  // namespace norvel::db
