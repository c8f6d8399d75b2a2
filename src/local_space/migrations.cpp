/*
 * Turns the embedded SCHEMA_MIGRATIONS table into db::Migration lists. Entry i becomes version i +
 * 1 with its description and SQL. The plugin and account lists come from one builder, so their
 * rows never differ.
 */
#include "local_space/migrations.h"

#include <string>

namespace norvel::local_space {
namespace {

std::vector<db::Migration> build_migrations() {
  std::vector<db::Migration> list;
  list.reserve(SCHEMA_MIGRATIONS.size());
  for (std::size_t i = 0; i < SCHEMA_MIGRATIONS.size(); ++i) {
    const SchemaMigration& m = SCHEMA_MIGRATIONS[i];
    // Migration::make also computes the checksum the tests pin.
    list.push_back(db::Migration::make(static_cast<std::int64_t>(i + 1), std::string(m.description),
                                       std::string(m.sql)));
  }
  return list;
}

}  // namespace

std::vector<db::Migration> build_plugin_migrations() {
  return build_migrations();
}

std::vector<db::Migration> build_account_migrations() {
  return build_migrations();
}

}  // namespace norvel::local_space
