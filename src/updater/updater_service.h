// The updater as services of the shell: "plugin:updater|check", "download"
// and "install", and "plugin:resources|close" for the ids they hand out.
#pragma once

#include <memory>
#include <vector>

#include "shell/shell.h"

namespace norvel::updater {

// Both services, sharing one resource table; add them in this order.
std::vector<std::unique_ptr<shell::Service>> updater_services();

// Whether the program takes updates: this system has a feed and the build
// holds the key that packages must verify against. Only then does the page
// offer and run update checks.
bool updates_enabled(const config::AppContext& context);

}  // namespace norvel::updater
