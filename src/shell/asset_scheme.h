// The scheme that serves the embedded page: norvel://localhost/<path>, each
// reply with the content security policy of the program's pages.
#pragma once

#include <webkit2/webkit2.h>

#include "config/app_context.h"

namespace norvel::shell {

// Serves the scheme in web_context from context's assets, as a secure origin
// that may make CORS requests. The context outlives the web context.
void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context);

}  // namespace norvel::shell
