// Norvel's entry: one instance, the SQL bridge for the page, the application
// context built on its own thread, then the shell's event loop until the
// window is gone.
#include <glib.h>

#include <exception>
#include <string>
#include <vector>

#include "config/assets.h"
#include "core/app_data_dir.h"
#include "core/startup_marks.h"
#include "local_space/migrations.h"
#include "main/startup.h"
#include "shell/shell.h"
#include "updater/updater_service.h"

int main(int argc, char** argv) {
  std::vector<norvel::db::Migration> migrations = norvel::local_space::build_plugin_migrations();
  g_set_prgname("norvel");
  g_set_application_name("Norvel");
  // Before anything is written there. Without a folder to name, the commands
  // that need one report it.
  try {
    norvel::secure_app_data_dir(norvel::resolve_app_data_dir());
  } catch (const std::exception&) {
  }

  norvel::shell::ShellBuilder builder;
  builder.command_handler(&norvel::run_command)
      .service(norvel::shell::single_instance_service(&norvel::on_second_instance))
      .service(norvel::sql_bridge_service(std::move(migrations)))
      .setup([](norvel::shell::App& app) { norvel::setup_app(app); });

  norvel::config::AppContext context =
      norvel::build_context_on_thread(norvel::config::embedded_assets());
  norvel::startup_mark("configuration");

  std::vector<std::string> args(argv + 1, argv + argc);
  norvel::shell::ShellOptions options;
  options.args = args;
  options.update_feed = norvel::updater::updates_enabled(context);
#ifdef NORVEL_AUTOMATION
  // Test builds only: WebDriver starts the program with this switch.
  for (const auto& arg : args) {
    if (arg == "--automation") options.automation = true;
  }
#endif
  builder.options(std::move(options)).run(std::move(context));
}
