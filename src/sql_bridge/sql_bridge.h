// The SQL bridge: the page's access to the data files, as the shell operations
// "plugin:sql|load", "plugin:sql|execute", "plugin:sql|select" and
// "plugin:sql|close" (arguments and replies in docs/bridge.md).
//
// A database URL is "sqlite:" followed by a plain file name in the
// application data folder; only "notes.db" and "account-" + 36 lower-case hex
// digits or hyphens + ".db" are accepted, so the page can never name another
// file, and only a regular file: a link is neither followed nor replaced.
// Each connection is confined to its file and bounded in time and size
// (sql_bridge/confinement.h); the statements it refuses are listed in
// docs/bridge.md. Open databases are kept in a table behind a read-write lock (loading
// and closing write it, executing and selecting read it); each open database
// has one connection and a worker thread of its own that runs its statements
// one after the other, in the order they arrived. Loads run on the
// asynchronous run time, one at a time.
//
// A migration list bound to a URL runs on the first successful load of that
// URL in the process; a load whose migrations fail keeps the list, so the next
// load tries again.
//
// Every entry point returns at once and answers its Reply exactly once, later
// and from another thread (or at once for a call it can refuse without
// waiting).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "sql_bridge/confinement.h"

namespace norvel {

namespace db {
struct Migration;
}

inline constexpr std::string_view kSqlOperationPrefix = "plugin:sql|";

class SqlBridge {
 public:
  // Gives the application data folder; may throw a std::exception whose text
  // then answers the load. Called from worker threads.
  using DataDirResolver = std::function<std::filesystem::path()>;

  explicit SqlBridge(DataDirResolver resolve_data_dir, BridgeLimits limits = {});
  ~SqlBridge();  // close_all()
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // Binds the migration list that the first successful load of `url` in this
  // process runs (the program binds the schema's list to "sqlite:notes.db").
  // Call before the first load.
  void bind_migrations(std::string url, std::vector<db::Migration> migrations);

  // {db, options?: {autoCreate: false}} -> the URL. Without the option the
  // folder and the file are created when missing; with autoCreate false a
  // missing file fails the load. A URL that is open already stays open.
  void load(Json args, Reply reply);
  // {db, query, values?} -> [rowsAffected, lastInsertId]. `$N` placeholders
  // take the Nth value, `?` the value at its position.
  void execute(Json args, Reply reply);
  // {db, query, values?} -> rows, each an object of the statement's columns in
  // order: INTEGER and REAL as numbers, TEXT as strings, NULL as null, BLOB
  // as an array of byte values.
  void select(Json args, Reply reply);
  // {db} -> true, once the statements that arrived before it have finished
  // and the connection is closed. A later load opens the URL again.
  void close(Json args, Reply reply);

  // Routes a "plugin:sql|<op>" call to its entry point (an unknown op is
  // answered with an error) and returns true; returns false, touching
  // nothing, for any other name.
  bool handle(std::string_view operation, Json args, Reply& reply);

  // Closes every open database, waiting for its statements in flight. For the
  // end of the program.
  void close_all();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norvel
