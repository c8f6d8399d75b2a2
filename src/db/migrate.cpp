/*
 * Brings a database to the newest schema version from a list of migrations and keeps a record of
 * each one in a bookkeeping table. Each record holds the migration's SHA-384 checksum, computed
 * with OpenSSL's EVP_Digest. run_migrations first checks the list, then creates the table if
 * needed, then refuses files holding a failed, unknown or altered migration. Each missing version
 * is then applied in its own Transaction together with its record. The measured duration is
 * written only after that transaction commits.
 */
#include "db/migrate.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "db/transaction.h"

namespace norvel::db {
namespace {

// execution_time is inserted as -1 and overwritten once the migration's transaction has committed.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS _vela_migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

std::string version_text(std::int64_t version) {
  return "migration " + std::to_string(version);
}

}  // namespace

// One-shot digest; it throws unless OpenSSL reports success and exactly 48 bytes.
Checksum sha384(std::string_view text) {
  Checksum digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha384(), nullptr) != 1 ||
      length != digest.size()) {
    throw Error("SHA-384 digest failed");
  }
  return digest;
}

Migration Migration::make(std::int64_t version, std::string description, std::string sql) {
  Checksum checksum = sha384(sql);
  return Migration{version, std::move(description), std::move(sql), checksum};
}

void run_migrations(Connection& connection, std::span<const Migration> migrations) {
  // Sorting pointers leaves the caller's span untouched and makes the input order irrelevant:
  // versions {3,1,2} are checked and applied as 1,2,3.
  std::vector<const Migration*> ordered;
  for (const Migration& m : migrations) ordered.push_back(&m);
  std::sort(ordered.begin(), ordered.end(),
            [](const Migration* a, const Migration* b) { return a->version < b->version; });
  // After sorting, duplicates are adjacent, so one pass finds them. For 1,2,2 it throws at i=2
  // before touching the database.
  for (std::size_t i = 1; i < ordered.size(); ++i) {
    if (ordered[i]->version == ordered[i - 1]->version) {
      throw Error(version_text(ordered[i]->version) + " appears twice in the migration list");
    }
  }

  connection.execute_script(kCreateTable);

  {
    // Scoped so the statement is finalized before any write. Any row with success false refuses
    // the file, reporting the lowest such version.
    Statement failed = connection.prepare(
        "SELECT version FROM _vela_migrations WHERE NOT success ORDER BY version LIMIT 1");
    if (failed.step()) {
      throw Error(version_text(failed.int64(0)) +
                  " was left partly applied; the database needs repair before it can be used");
    }
  }

  std::vector<std::int64_t> applied;
  {
    Statement rows =
        connection.prepare("SELECT version, checksum FROM _vela_migrations ORDER BY version");
    while (rows.step()) {
      std::int64_t version = rows.int64(0);
      // Each recorded version is looked up linearly in the list. A version missing from the list
      // refuses the file.
      auto known = std::find_if(ordered.begin(), ordered.end(),
                                [&](const Migration* m) { return m->version == version; });
      if (known == ordered.end()) {
        throw Error(version_text(version) +
                    " was applied to the database but is unknown to this program");
      }
      std::vector<std::uint8_t> recorded = rows.blob(1);
      // Comparing with both ranges makes a recorded blob of a different length count as changed,
      // not just different bytes.
      if (!std::equal(recorded.begin(), recorded.end(), (*known)->checksum.begin(),
                      (*known)->checksum.end())) {
        throw Error(version_text(version) +
                    " was applied to the database but its text has changed since");
      }
      applied.push_back(version);
    }
  }

  // Versions missing from the file are applied in ascending order, including gaps. A file
  // recording 1 and 3, with a list of 1,2,3, gets only 2.
  for (const Migration* migration : ordered) {
    if (std::find(applied.begin(), applied.end(), migration->version) != applied.end()) continue;

    auto started = std::chrono::steady_clock::now();
    {
      // If execute_script or the insert throws, the scope ends without commit(). The migrate tests
      // show that neither the migration's changes nor its record survive.
      Transaction transaction(connection);
      connection.execute_script(migration->sql);
      Statement record = connection.prepare(
          "INSERT INTO _vela_migrations (version, description, success, checksum, execution_time)"
          " VALUES (?, ?, TRUE, ?, -1)");
      record.bind(1, migration->version)
          .bind(2, migration->description)
          .bind(3, std::span<const std::uint8_t>(migration->checksum));
      record.run();
      transaction.commit();
    }
    // The elapsed time covers the script, the bookkeeping insert and the commit.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started);

    // Runs outside the transaction. If this update fails, the committed row keeps success TRUE
    // with execution_time -1.
    Statement timing =
        connection.prepare("UPDATE _vela_migrations SET execution_time = ? WHERE version = ?");
    timing.bind(1, static_cast<std::int64_t>(elapsed.count())).bind(2, migration->version);
    timing.run();
  }
}

}  // namespace norvel::db
