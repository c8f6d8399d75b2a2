// norvel-test-host: see main/test_host.h. Reads requests until standard input
// ends, answers every call that is still in flight, and exits with 0.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "main/test_counters.h"
#include "main/test_host.h"

int main() {
  std::ios::sync_with_stdio(false);
  // Replies are written from worker threads under the host's lock; an input
  // stream tied to the output would flush it from this thread without it.
  std::cin.tie(nullptr);
  // Counting goes under every connection, so it starts before the first.
  if (const char* counters = std::getenv("NORVEL_TEST_COUNTERS");
      counters != nullptr && std::string_view(counters) == "1") {
    norvel::start_test_counters();
  }
  norvel::TestHost host(std::cout);
  std::string line;
  while (std::getline(std::cin, line)) host.handle_line(line);
  host.finish();
  return 0;
}
