// Work handed to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace norvel::shell {

// Runs fn on the main thread: at once when called there, else from the loop.
void on_main_thread(std::function<void()> fn);

}  // namespace norvel::shell
