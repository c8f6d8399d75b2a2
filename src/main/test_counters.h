// What the test host's SQLite work costs, counted from outside the program's
// own code for the benchmarks: connections opened, write transactions
// committed and file syncs, over every connection of the process (the SQL
// bridge's and the native commands' alike). Only the test host has this; the
// program never counts.
#pragma once

#include "core/reply.h"

namespace norvel {

// Starts counting for every connection opened from now on. Call once, before
// the first connection is opened; later calls do nothing.
void start_test_counters();

// {"connectionOpens", "commits", "syncs"} since the start; null when counting
// was never started.
Json test_counters();

}  // namespace norvel
