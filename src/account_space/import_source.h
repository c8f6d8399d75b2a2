// The opening shared by the import of the local space and its preview: the
// account file, checked to be bound to this account, with notes.db attached
// read-only on the same connection under the schema name local_source.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "db/connection.h"

namespace norvel {

// Owns the account connection with local_source attached. Destroying it
// detaches (a failure of that is ignored) and closes the connection.
class ImportSource {
 public:
  ImportSource(ImportSource&& other) noexcept
      : connection_(std::move(other.connection_)),
        attached_(std::exchange(other.attached_, false)) {}
  ImportSource& operator=(ImportSource&&) = delete;
  ImportSource(const ImportSource&) = delete;
  ImportSource& operator=(const ImportSource&) = delete;
  ~ImportSource();

  db::Connection& connection() { return connection_; }

 private:
  friend ImportSource open_import_source(const std::filesystem::path&, std::string_view,
                                         std::string_view);
  explicit ImportSource(db::Connection connection) : connection_(std::move(connection)) {}
  db::Connection connection_;
  bool attached_ = false;
};

// Opens "account-{id}.db" of `data_dir` and attaches "notes.db" of the same
// folder. Neither file is ever created, and neither is opened through a link
// or when it is not a plain file. Throws CommandError with the user's text.
ImportSource open_import_source(const std::filesystem::path& data_dir,
                                std::string_view server_base_url, std::string_view account_id);

}  // namespace norvel
