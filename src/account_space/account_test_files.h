// Data files on disk for the account space tests: local spaces and account
// files at any schema version, bound or not.
#pragma once

#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/test_util.h"
#include "local_space/migrations.h"

namespace norvel::testing {

inline constexpr const char* kServer = "http://127.0.0.1:9";
inline constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOtherAccount = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

inline std::string account_file_name(const std::string& account = kAccount) {
  return "account-" + account + ".db";
}

// Creates (or opens) `path` and migrates it to `version`.
inline db::Connection migrated_file(const std::filesystem::path& path,
                                    std::size_t version = local_space::kSchemaVersion) {
  auto connection = db::Connection::open({.path = path, .create_if_missing = true});
  auto list = local_space::build_account_migrations();
  list.resize(version);
  db::run_migrations(connection, list);
  return connection;
}

inline std::int64_t count_of(db::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  statement.step();
  return statement.int64(0);
}

inline std::string text_of(db::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement.step() || statement.is_null(0)) return "(none)";
  return statement.text(0);
}

}  // namespace norvel::testing
