// WebDriver's control of the view, which only test builds allow: the driver
// sees the program's name and version and drives the one view "main".
#include "shell/shell_app.h"

namespace norvel::shell {

void AppImpl::allow_automation(WebKitWebContext* web_context) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(
      web_context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* app = static_cast<AppImpl*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, g_get_prgname());
        const auto& p = app->context_.package;
        webkit_application_info_set_version(info, p.major, p.minor, p.patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                           return static_cast<AppImpl*>(self)->view_;
                         }),
                         self);
      }),
      this);
}

}  // namespace norvel::shell
