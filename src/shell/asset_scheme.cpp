/*
 * Serves the embedded page's files through the custom scheme. Each request is checked for host
 * "localhost" with no port, and its path is resolved to an asset key. The body is then loaded and
 * wrapped in a 200 response whose headers carry the content type and a policy built from the
 * configured CSP plus the asset's script hashes. Registration passes the context as callback data,
 * so the context must outlive the web context.
 */
#include "shell/asset_scheme.h"

#include <optional>
#include <string>

#include "core/gobject_ptr.h"
#include "core/startup_marks.h"
#include "shell/bridge.h"

namespace norvel::shell {

namespace {

void serve_asset(WebKitURISchemeRequest* request, const config::AppContext& context) {
  startup_mark("page request");
  // Every failure is reported as G_IO_ERROR_NOT_FOUND with the given text, and each caller returns
  // at once, so the request is finished only once.
  auto fail = [&](const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only norvel://localhost is the program's origin.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  bool own_host = uri && g_uri_get_host(uri) &&
                  std::string_view(g_uri_get_host(uri)) == "localhost" && g_uri_get_port(uri) == -1;
  // The path is copied into a std::string before the unref, because the string belongs to uri.
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  // A parse failure also lands here, as does "localhost:8080", since any explicit port is refused.
  if (!own_host) return fail("unknown host");

  const config::AssetTable& assets = context.assets;
  auto key = assets.resolve(path);
  if (!key) return fail("not found");
  std::optional<std::string> body;
  try {
    body = assets.get(*key);
  } catch (const std::exception& e) {
    // The exception text from assets.get reaches the page as the error message.
    return fail(e.what());
  }
  const config::EmbeddedAsset* asset = assets.find(*key);

  // The bytes hold a copy of the body, and the stream keeps its own reference, so dropping ours
  // right away is fine.
  auto* bytes = g_bytes_new(body->data(), body->size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, mime.c_str(), nullptr);
  // Every reply carries the policy, the page served for an unknown path
  // included, so no document of ours can ever load without it.
  std::string policy = config::page_policy(context.config.csp, assets.script_hashes(*key));
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const config::AppContext& context) {
  webkit_web_context_register_uri_scheme(
      web_context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        // data is the context pointer passed below; it is cast back to const here.
        serve_asset(request, *static_cast<const config::AppContext*>(data));
      },
      const_cast<config::AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

}  // namespace norvel::shell
