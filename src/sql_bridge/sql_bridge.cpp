#include "sql_bridge/sql_bridge.h"

#include <sqlite3.h>

#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/app_data_dir.h"
#include "core/command_arguments.h"
#include "core/json_text.h"
#include "core/system_text.h"
#include "core/worker_pool.h"
#include "db/migrate.h"
#include "sql_bridge/database_url.h"
#include "sql_bridge/open_database.h"

namespace norvel {

namespace {

constexpr std::string_view kLoad = "plugin:sql|load";
constexpr std::string_view kExecute = "plugin:sql|execute";
constexpr std::string_view kSelect = "plugin:sql|select";
constexpr std::string_view kClose = "plugin:sql|close";

std::string not_loaded_text(const std::string& url) {
  return "database " + url + " is not loaded";
}

// The position in `values` (from 1) of the value that parameter `index`
// takes: `$N` takes the Nth value whatever its place in the text (SQLite
// numbers such names by first appearance), `?` and `?N` the value at the
// parameter's own number.
std::size_t value_position(const db::Statement& statement, int index) {
  std::string name = statement.parameter_name(index);
  if (name.empty() || name[0] == '?') return static_cast<std::size_t>(index);
  if (name[0] == '$' && name.size() > 1) {
    std::size_t number = 0;
    auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
    if (error == std::errc() && end == name.data() + name.size() && number > 0) return number;
  }
  throw CommandError("unsupported placeholder " + name + ": use $1, $2, … or ?");
}

void bind_value(db::Statement& statement, int index, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      statement.bind(index, nullptr);
      break;
    case Json::value_t::boolean:
      statement.bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
      break;
    case Json::value_t::number_integer:
      statement.bind(index, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        statement.bind(index, static_cast<std::int64_t>(number));
      } else {
        statement.bind(index, static_cast<double>(number));
      }
      break;
    }
    case Json::value_t::number_float:
      statement.bind(index, value.get<double>());
      break;
    case Json::value_t::string:
      statement.bind(index, value.get_ref<const std::string&>());
      break;
    default:  // arrays and objects are stored as their JSON text
      statement.bind(index, to_json_text(value));
      break;
  }
}

void bind_values(db::Statement& statement, const Json& values) {
  std::size_t needed = 0;
  for (int index = 1; index <= statement.parameter_count(); ++index) {
    std::size_t position = value_position(statement, index);
    needed = std::max(needed, position);
    if (position <= values.size()) bind_value(statement, index, values[position - 1]);
  }
  if (needed != values.size()) {
    throw CommandError("the statement takes " + std::to_string(needed) + " values but " +
                       std::to_string(values.size()) + " were given");
  }
}

Json column_value(const db::Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case db::ColumnType::integer:
      return statement.int64(column);
    case db::ColumnType::real:
      return statement.real(column);
    case db::ColumnType::text:
      return statement.text(column);
    case db::ColumnType::blob: {
      Json bytes = Json::array();
      for (std::uint8_t byte : statement.blob(column)) bytes.push_back(byte);
      return bytes;
    }
    case db::ColumnType::null:
      break;
  }
  return nullptr;
}

// Roughly the length of a column value in a reply's JSON text.
std::size_t reply_size(const db::Statement& statement, int column) {
  constexpr std::size_t kNumber = 24;
  switch (statement.column_type(column)) {
    case db::ColumnType::integer:
    case db::ColumnType::real:
      return kNumber;
    case db::ColumnType::text:
    case db::ColumnType::blob:
      // A blob is written as one number per byte, up to four characters each.
      return static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), column)) *
                 (statement.column_type(column) == db::ColumnType::blob ? 4 : 1) +
             2;
    case db::ColumnType::null:
      break;
  }
  return 4;
}

// Every row of `statement`, refused as a whole once its JSON text would pass
// `limit` bytes, before the value that would pass it is built.
Json read_rows(db::Statement& statement, std::size_t limit) {
  std::vector<std::string> names;
  std::size_t size = 2;
  for (int column = 0; column < statement.column_count(); ++column) {
    names.push_back(statement.column_name(column));
  }
  Json rows = Json::array();
  while (statement.step()) {
    Json row = Json::object();
    for (int column = 0; column < statement.column_count(); ++column) {
      size += names[static_cast<std::size_t>(column)].size() + 4 + reply_size(statement, column);
      if (size > limit) {
        throw CommandError("the result is larger than " + size_text(limit) +
                           ": select fewer rows or columns");
      }
      row[names[static_cast<std::size_t>(column)]] = column_value(statement, column);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The statement and its values, taken from a call's arguments.
struct StatementCall {
  std::string url;
  std::string query;
  Json values;
};

StatementCall read_statement_call(std::string_view operation, const Json& args) {
  CommandArguments a(operation, args);
  StatementCall call;
  call.url = a.text("db");
  call.query = a.text("query");
  call.values = Json::array();  // missing or null: a statement without values
  if (a.optional_json("values")) {
    call.values = a.record("values", [](const Json& v) {
      if (!v.is_array()) throw std::invalid_argument(invalid_type(v, "a sequence"));
      // An object value is stored as its text: one with a repeated name
      // would store both.
      if (auto name = first_repeated_key(v)) throw std::invalid_argument(duplicate_field(*name));
      return v;
    });
  }
  return call;
}

// Whether a load may create the folder and the file: yes unless the options
// say {autoCreate: false}.
bool read_auto_create(const CommandArguments& a) {
  if (!a.optional_json("options")) return true;
  return a.record("options", [](const Json& options) {
    if (!options.is_object()) {
      throw std::invalid_argument(invalid_type(options, "struct LoadOptions"));
    }
    if (auto name = first_repeated_key(options)) {
      throw std::invalid_argument(duplicate_field(*name));
    }
    auto it = options.find("autoCreate");
    if (it == options.end() || it->is_null()) return true;
    if (!it->is_boolean()) throw std::invalid_argument(invalid_type(*it, "a boolean"));
    return it->get<bool>();
  });
}

// Refuses to open anything at `path` but a regular file or nothing yet: a
// link (which would carry the schema and the page's writes to its target,
// or create one where a dangling link points; a hard link names a file that
// may lie outside the data folder), a folder or a special file.
void refuse_other_than_file(const std::filesystem::path& path, const std::string& name) {
  db::FileKind kind;
  try {
    kind = db::file_kind(path);
  } catch (const std::system_error&) {
    return;  // cannot be examined: open decides
  }
  if (kind == db::FileKind::other) {
    throw CommandError("database file " + name +
                       " is not a regular file: links and special files are not opened");
  }
}

}  // namespace

struct SqlBridge::State {
  DataDirResolver resolve_data_dir;
  BridgeLimits limits;

  // Loads run one at a time, so that a URL is opened and migrated once.
  std::mutex load_mutex;
  std::map<std::string, std::vector<db::Migration>> pending_migrations;  // under load_mutex

  std::shared_mutex table_mutex;
  std::map<std::string, std::shared_ptr<OpenDatabase>> open;  // under table_mutex

  void load(const Json& args, Reply& reply);
  // Runs `run` on the worker of the call's database and answers with its result.
  void run_statement(std::string_view operation, const Json& args, Reply reply,
                     std::function<Json(db::Connection&, db::Statement&, const Confinement&)> run);
  void close(const Json& args, Reply reply);
  void close_all();
};

void SqlBridge::State::load(const Json& args, Reply& reply) {
  CommandArguments a(kLoad, args);
  std::string url = a.text("db");
  bool create = read_auto_create(a);
  std::string file_name = database_file_name(url);

  std::lock_guard loading(load_mutex);
  {
    std::shared_lock reading(table_mutex);
    if (open.contains(url)) {
      reply.resolve(url);
      return;
    }
  }
  std::filesystem::path folder = resolve_data_dir();
  if (create) {
    std::error_code error = create_private_folder(folder);
    if (error) {
      throw CommandError("unable to create the application data folder " + folder.string() + ": " +
                         os_error_text(error));
    }
  }
  std::filesystem::path path = folder / file_name;
  refuse_other_than_file(path, file_name);
  db::Connection connection =
      db::Connection::open({.path = path, .create_if_missing = create, .no_follow = true});
  if (auto list = pending_migrations.find(url); list != pending_migrations.end()) {
    db::run_migrations(connection, list->second);
    pending_migrations.erase(list);  // only once they all succeeded
  }
  // Confined only now: the migrations are the program's own statements.
  auto database = std::make_shared<OpenDatabase>(std::move(connection), limits);
  {
    std::unique_lock writing(table_mutex);
    open.emplace(url, std::move(database));
  }
  reply.resolve(url);
}

void SqlBridge::State::run_statement(
    std::string_view operation, const Json& args, Reply reply,
    std::function<Json(db::Connection&, db::Statement&, const Confinement&)> run) {
  StatementCall call;
  try {
    call = read_statement_call(operation, args);
  } catch (const std::exception& error) {
    reply.reject(error.what());
    return;
  }
  std::shared_lock reading(table_mutex);
  auto found = open.find(call.url);
  if (found == open.end()) {
    reply.reject(not_loaded_text(call.url));
    return;
  }
  // Posted under the read lock: a close, which takes the write lock, cannot
  // stop the worker in between, so the job is never dropped.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  found->second->post([call = std::move(call), shared_reply, run](db::Connection& connection,
                                                                  const Confinement& confinement) {
    try {
      db::Statement statement = connection.prepare(call.query);
      bind_values(statement, call.values);
      shared_reply->resolve(run(connection, statement, confinement));
    } catch (const std::exception& error) {
      shared_reply->reject(confinement.explain(error));
    }
  });
}

void SqlBridge::State::close(const Json& args, Reply reply) {
  std::string url;
  try {
    url = CommandArguments(kClose, args).text("db");
  } catch (const std::exception& error) {
    reply.reject(error.what());
    return;
  }
  std::shared_ptr<OpenDatabase> database;
  {
    std::unique_lock writing(table_mutex);
    auto found = open.find(url);
    if (found == open.end()) {
      reply.reject(not_loaded_text(url));
      return;
    }
    database = std::move(found->second);
    open.erase(found);
  }
  // Waiting for the statements in flight happens off the caller's thread.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  async_runtime().spawn([database, shared_reply] {
    database->stop_and_join();
    shared_reply->resolve(true);
  });
}

void SqlBridge::State::close_all() {
  std::lock_guard loading(load_mutex);
  std::map<std::string, std::shared_ptr<OpenDatabase>> closing;
  {
    std::unique_lock writing(table_mutex);
    closing.swap(open);
  }
  for (auto& [url, database] : closing) database->stop_and_join();
}

SqlBridge::SqlBridge(DataDirResolver resolve_data_dir, BridgeLimits limits)
    : state_(std::make_shared<State>()) {
  state_->resolve_data_dir = std::move(resolve_data_dir);
  state_->limits = limits;
}

SqlBridge::~SqlBridge() {
  close_all();
}

void SqlBridge::bind_migrations(std::string url, std::vector<db::Migration> migrations) {
  std::lock_guard loading(state_->load_mutex);
  state_->pending_migrations[std::move(url)] = std::move(migrations);
}

void SqlBridge::load(Json args, Reply reply) {
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  async_runtime().spawn([state = state_, args = std::move(args), shared_reply] {
    try {
      state->load(args, *shared_reply);
    } catch (const std::exception& error) {
      shared_reply->reject(error.what());
    }
  });
}

void SqlBridge::execute(Json args, Reply reply) {
  state_->run_statement(
      kExecute, args, std::move(reply),
      [](db::Connection& connection, db::Statement& statement, const Confinement&) {
        sqlite3* handle = connection.handle();
        std::int64_t before = sqlite3_total_changes64(handle);
        statement.run();
        // A statement that changed nothing (a DDL statement, an
        // ignored insert) must not report the previous one's count.
        std::int64_t affected =
            sqlite3_total_changes64(handle) == before ? 0 : connection.changes();
        return Json::array({affected, connection.last_insert_rowid()});
      });
}

void SqlBridge::select(Json args, Reply reply) {
  state_->run_statement(
      kSelect, args, std::move(reply),
      [](db::Connection&, db::Statement& statement, const Confinement& confinement) {
        return read_rows(statement, confinement.limits().result_bytes);
      });
}

void SqlBridge::close(Json args, Reply reply) {
  state_->close(args, std::move(reply));
}

bool SqlBridge::handle(std::string_view operation, Json args, Reply& reply) {
  if (!operation.starts_with(kSqlOperationPrefix)) return false;
  if (operation == kLoad) {
    load(std::move(args), std::move(reply));
  } else if (operation == kExecute) {
    execute(std::move(args), std::move(reply));
  } else if (operation == kSelect) {
    select(std::move(args), std::move(reply));
  } else if (operation == kClose) {
    close(std::move(args), std::move(reply));
  } else {
    reply.reject("unknown SQL operation " + std::string(operation));
  }
  return true;
}

void SqlBridge::close_all() {
  state_->close_all();
}

}  // namespace norvel
