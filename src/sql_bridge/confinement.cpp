#include "sql_bridge/confinement.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "core/system_text.h"

namespace norvel {

namespace {

// Pragmas that take an argument only to say what to describe or check; all
// others take one only to change a setting.
constexpr std::array<std::string_view, 9> kDescribingPragmas = {
    "table_info",       "table_xinfo",       "index_info",      "index_xinfo", "index_list",
    "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check"};

// Functions that only the program's own code may call: the two-argument
// tokenizer form takes a code address, the one-argument form hands one out.
constexpr std::array<std::string_view, 2> kRefusedFunctions = {"fts3_tokenizer", "load_extension"};

std::string lower(const char* text) {
  std::string result = text ? text : "";
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string duration_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

}  // namespace

Confinement::Confinement(db::Connection& connection, const BridgeLimits& limits)
    : connection_(connection), limits_(limits) {
  sqlite3* handle = connection_.handle();
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  connection_.limit_length(limits_.value_bytes);
  sqlite3_set_authorizer(handle, &Confinement::authorize, this);
  // The clock is read every thousand virtual-machine steps: a few
  // microseconds apart, cheap next to the steps themselves.
  sqlite3_progress_handler(handle, 1000, &Confinement::check_clock, this);
  begin_statement();
}

Confinement::~Confinement() {
  sqlite3* handle = connection_.handle();
  if (handle == nullptr) return;
  sqlite3_progress_handler(handle, 0, nullptr, nullptr);
  sqlite3_set_authorizer(handle, nullptr, nullptr);
}

void Confinement::begin_statement() {
  deadline_ = std::chrono::steady_clock::now() + limits_.statement_time;
  timed_out_ = false;
  refusal_.clear();
}

int Confinement::authorize(void* self, int action, const char* a, const char* b, const char*,
                           const char*) {
  return static_cast<Confinement*>(self)->decide(action, a, b);
}

int Confinement::decide(int action, const char* a, const char* b) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      refusal_ =
          "not allowed through the SQL bridge: ATTACH, DETACH and VACUUM would reach files other "
          "than the database's own";
      return SQLITE_DENY;
    case SQLITE_PRAGMA: {
      std::string name = lower(a);
      if (b == nullptr || listed(kDescribingPragmas, name)) return SQLITE_OK;
      refusal_ = "not allowed through the SQL bridge: PRAGMA " + name + " can be read but not set";
      return SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
      std::string name = lower(b);
      if (!listed(kRefusedFunctions, name)) return SQLITE_OK;
      refusal_ = "not allowed through the SQL bridge: the function " + name;
      return SQLITE_DENY;
    }
    default:
      return SQLITE_OK;
  }
}

int Confinement::check_clock(void* self) {
  auto* confinement = static_cast<Confinement*>(self);
  if (std::chrono::steady_clock::now() < confinement->deadline_) return 0;
  confinement->timed_out_ = true;
  return 1;  // SQLite stops the statement with SQLITE_INTERRUPT
}

std::string Confinement::explain(const std::exception& failure) const {
  const auto* error = dynamic_cast<const db::Error*>(&failure);
  int code = error ? (error->code() & 0xff) : 0;
  // A refusal fails the prepare (with SQLITE_AUTH, or a plain error for a
  // function), whichever statement text it came from.
  if (!refusal_.empty()) return refusal_;
  if (code == SQLITE_INTERRUPT && timed_out_) {
    return "the statement ran longer than " + duration_text(limits_.statement_time) +
           " and was stopped";
  }
  if (code == SQLITE_TOOBIG) {
    return "a value larger than " + size_text(static_cast<std::size_t>(limits_.value_bytes)) +
           " was refused (" + failure.what() + ")";
  }
  return failure.what();
}

}  // namespace norvel
