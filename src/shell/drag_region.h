// The page's drag service: elements marked data-kivo-drag-region move the
// window.
#pragma once

#include <webkit2/webkit2.h>

namespace norvel::shell {

// Adds the script that serves the marked elements to the top frame of every
// page the view shows.
void add_drag_region_script(WebKitUserContentManager* content);

}  // namespace norvel::shell
