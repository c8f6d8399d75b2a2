// The import of the local space into an account space, and its preview.
//
// Both open the account file with notes.db attached (import_source.h) and
// classify every local task the same way:
//   unchanged  its stored snapshot equals the new one: nothing is written;
//   changed    it has a stored snapshot that differs: copied again under a
//              new id, beside the earlier copy;
//   legacy     no stored snapshot, but an earlier import left the same task
//              under its own id: only the mapping is recorded;
//   legacy, differing / new: copied (under the local id when it is free).
// The import writes all of it, the day history and its events in one
// transaction; the preview only counts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/reply.h"
#include "db/connection.h"

namespace norvel {

struct LocalImportResult {
  std::uint64_t imported = 0;  // local tasks copied
  std::uint64_t skipped = 0;   // local tasks not copied
};

struct LocalImportPreview {
  std::uint64_t new_tasks = 0;
  std::uint64_t changed_tasks = 0;
  std::uint64_t unchanged_tasks = 0;
};

// {"imported", "skipped"}
Json to_json(const LocalImportResult& result);
// {"newTasks", "changedTasks", "unchangedTasks"}
Json to_json(const LocalImportPreview& preview);

// The command bodies. Throw CommandError (or the SQL layer's db::Error, whose
// text is the reply as it stands) on failure; a failed import leaves the
// account file as it was, and neither ever writes to notes.db.
LocalImportResult import_local_space(const std::filesystem::path& data_dir,
                                     std::string_view server_base_url, std::string_view account_id);
LocalImportPreview preview_local_import(const std::filesystem::path& data_dir,
                                        std::string_view server_base_url,
                                        std::string_view account_id);

// The import's transaction on a connection that has local_source attached.
LocalImportResult import_local_space_body(db::Connection& connection);

// The day history and events, inside the import's transaction, after every
// task has its mapping.
void import_local_history(db::Connection& connection);

}  // namespace norvel
