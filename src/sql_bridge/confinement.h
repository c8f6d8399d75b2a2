// What keeps the page's SQL inside the one file that the bridge opened, and
// within bounds of time and size.
//
// The bridge hands the page a general SQL executor on the data files; the
// page is trusted with that file's data, not with the rest of the user's
// files or the program's memory. An authorizer therefore refuses, at prepare
// time, every statement that reaches beyond the file or changes how safely
// it is written: ATTACH and DETACH (and with them VACUUM and VACUUM INTO),
// setting any pragma (reading one, and the pragmas that describe a table or
// check the file, stay allowed), and the fts3 tokenizer function, which hands
// out and takes code addresses. A progress handler stops a statement that
// runs longer than its bound, and the length limit refuses a single value
// larger than its bound before it is built.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <string>

#include "db/connection.h"

namespace norvel {

struct BridgeLimits {
  // Generous for the board's own statements, which take milliseconds even
  // on thousands of tasks.
  std::chrono::milliseconds statement_time{5000};
  // The rows of one select, counted as the JSON text they become.
  std::size_t result_bytes = std::size_t{32} << 20;
  // One string or blob, read or made.
  int value_bytes = db::kMaxValueBytes;
};

// Installed on one connection for its whole life; used only by the thread
// that uses the connection. Must be destroyed before the connection closes.
class Confinement {
 public:
  Confinement(db::Connection& connection, const BridgeLimits& limits);
  ~Confinement();
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;

  // Starts the clock of the next statement and forgets why the last one
  // was refused.
  void begin_statement();

  // The text for a failure of the current statement: what the bridge
  // refused and why, when a refusal, the time bound or the length limit
  // caused it; otherwise the failure's own text.
  std::string explain(const std::exception& failure) const;

  const BridgeLimits& limits() const noexcept { return limits_; }

 private:
  static int authorize(void* self, int action, const char* a, const char* b, const char* c,
                       const char* d);
  static int check_clock(void* self);
  int decide(int action, const char* a, const char* b);

  db::Connection& connection_;
  BridgeLimits limits_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
  std::string refusal_;
};

}  // namespace norvel
