// Marks of the start-up timeline that bench/bench-startup.sh prints: when
// the configuration was built, the window made, the page requested, the
// first command and the first SQL load arrived. Only builds made with
// NORVEL_STARTUP_MARKS have them (test builds, and benchmark builds that ask
// for them), and those write them only while the environment holds
// NORVEL_STARTUP_MARKS=1. Elsewhere every mark compiles to nothing.
#pragma once

#include <string_view>

#ifdef NORVEL_STARTUP_MARKS
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#endif

namespace norvel {

#ifdef NORVEL_STARTUP_MARKS

inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Read once; the first mark is made on the main thread before any other
// thread starts.
inline bool startup_marks_on() {
  static const bool on = [] {
    const char* value = std::getenv("NORVEL_STARTUP_MARKS");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

// Writes "norvel-startup <CLOCK_MONOTONIC ns> <mark>" to standard error the
// first time a mark is reached (at the given time, or now).
inline void startup_mark(std::string_view mark, long long at_ns = -1) {
  if (!startup_marks_on()) return;
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  if (at_ns < 0) at_ns = monotonic_ns();
  std::lock_guard lock(mutex);
  if (!seen.emplace(mark).second) return;
  std::fprintf(stderr, "norvel-startup %lld %.*s\n", at_ns, static_cast<int>(mark.size()),
               mark.data());
  std::fflush(stderr);
}

#else

inline constexpr bool startup_marks_on() {
  return false;
}
inline void startup_mark(std::string_view, long long = -1) {}

#endif

}  // namespace norvel
