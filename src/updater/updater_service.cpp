#include "updater/updater_service.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "core/app_data_dir.h"
#include "core/thread_crypto.h"
#include "updater/package.h"
#include "updater/platform.h"
#include "updater/updater.h"

namespace norvel::updater {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kUnknownResource = "资源不存在";
constexpr std::string_view kInstallFailed = "更新未能安装，仍在使用当前版本。";

std::optional<std::uint64_t> id_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

#ifdef NORVEL_UPDATER_TEST_OVERRIDES
// Test builds let the end-to-end tests point the updater at a feed and key
// of their own on the loopback interface and pose as an older version.
// Nothing of this exists in other builds, not even the variables' names.
void apply_test_overrides(UpdaterOptions& options) {
  auto take = [](const char* name, std::string& value) {
    if (const char* v = std::getenv(name); v && *v) value = v;
  };
  take("NORVEL_TEST_UPDATE_ENDPOINT", options.endpoint);
  take("NORVEL_TEST_UPDATE_PUBKEY", options.pubkey);
  take("NORVEL_TEST_RUNNING_VERSION", options.current_version);
  options.allow_loopback_http = true;
  // The WebDriver switch belonged to the session of the process that ends.
  std::erase(options.own_args, std::string("--automation"));
}
#endif

// The file this process runs, for the installer to start again should the
// update fail.
std::filesystem::path running_program() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return error ? std::filesystem::path() : std::filesystem::path(path);
}

std::filesystem::path package_parent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  return g_get_tmp_dir();
}

// The updater's options for this program: the configuration's feed and key,
// in test builds as the tests override them.
UpdaterOptions configured_options(const config::AppContext& context,
                                  std::vector<std::string> own_args) {
  UpdaterOptions options{.endpoint = context.config.updater.endpoint,
                         .pubkey = context.config.updater.pubkey,
                         .install_mode = context.config.updater.install_mode,
                         .current_version = context.package.version,
                         .own_args = std::move(own_args),
                         .running_program = running_program(),
                         .package_parent = package_parent()};
#ifdef NORVEL_UPDATER_TEST_OVERRIDES
  apply_test_overrides(options);
#endif
  return options;
}

// Ends the event loop: the shell then lets its services close what they
// hold (the SQL bridge its databases) and ends the process with 0.
void end_program() {
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

class UpdaterPlugin final : public shell::PluginService {
 public:
  explicit UpdaterPlugin(std::shared_ptr<ResourceTable> resources)
      : resources_(std::move(resources)) {}

  void init(shell::App& app) override {
    UpdaterOptions options = configured_options(app.context(), app.args());
    if (options.pubkey.empty()) std::cerr << "update: " << kNoUpdateKey << std::endl;
    updater_ = std::make_shared<Updater>(std::move(options), resources_);
    app_ = &app;
    show_install_failure();
  }

  std::string_view plugin_name() const override {
    return "updater";
  }

  void call(std::string_view op, const json& args, Reply reply) override {
    if (op == "check") return check(args, std::move(reply));
    if (op == "download") return download(args, std::move(reply));
    if (op == "install") return install(args, std::move(reply));
    reply.reject("本程序未提供此操作：plugin:updater|" + std::string(op));
  }

 private:
  // An update that the installer could not put in place left its reason in
  // the data folder; the program that runs afterwards says so once, in its
  // own words, and keeps the installer's in the log.
  static void show_install_failure() {
    std::optional<std::string> note;
    try {
      note = take_install_failure(resolve_app_data_dir());
    } catch (const std::exception&) {
      return;  // no data folder: the start stops elsewhere with its own text
    }
    if (!note) return;
    InstallFailureNotice notice = describe_install_failure(*note);
    gchar* detail =
        g_utf8_make_valid(notice.detail.c_str(), static_cast<gssize>(notice.detail.size()));
    std::cerr << "update: the last update was not installed ("
              << (notice.cause.empty() ? "unknown cause" : notice.cause) << "): " << detail
              << std::endl;
    g_free(detail);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                               "%s", std::string(kInstallFailed).c_str());
    // Our own button text: the toolkit's would follow the system's language.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "确定", GTK_RESPONSE_OK);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             notice.sentence.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Norvel 更新");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  // Network work runs on a thread of its own; the reply crosses back to the
  // page from there.
  template <typename Work>
  void in_background(Reply reply, Work work) {
    std::thread([updater = updater_, reply = std::move(reply), work = std::move(work)]() mutable {
      try {
        work(*updater, reply);
      } catch (const std::exception& e) {
        std::cerr << "update: " << e.what() << std::endl;
        reply.reject(e.what());
      }
      // libcurl speaks TLS through OpenSSL on this thread.
      end_thread_crypto_state();
    }).detach();
  }

  void check(const json& args, Reply reply) {
    long timeout = timeout_from_page(args, 10000, kMaxCheckTimeoutMs);
    in_background(std::move(reply), [timeout](Updater& updater, Reply& reply) {
      reply.resolve(updater.check(timeout));
    });
  }

  void download(const json& args, Reply reply) {
    auto rid = id_arg(args, "rid");
    auto channel = id_arg(args, "onEvent");
    if (!rid || !channel) return reply.reject("下载参数无效");
    long timeout = timeout_from_page(args, 300000, kMaxDownloadTimeoutMs);
    shell::App* app = app_;
    in_background(
        std::move(reply), [=, rid = *rid, channel = *channel](Updater& updater, Reply& reply) {
          std::uint64_t index = 0;
          reply.resolve(updater.download(rid, timeout, [&](json message) {
            app->send_to_channel(channel, {{"index", index++}, {"message", std::move(message)}});
          }));
        });
  }

  void install(const json& args, Reply reply) {
    auto update_rid = id_arg(args, "updateRid");
    auto bytes_rid = id_arg(args, "bytesRid");
    if (!update_rid || !bytes_rid) return reply.reject("安装参数无效");
    bool restart = args.value("restartAfterInstall", false);
    in_background(std::move(reply),
                  [=, this, u = *update_rid, b = *bytes_rid](Updater& updater, Reply& reply) {
                    updater.install(u, b, restart);
                    // The installer runs: the program ends without answering, so the page
                    // never takes the end for a failure.
                    std::lock_guard lock(held_mutex_);
                    held_.push_back(std::move(reply));
                    end_program();
                  });
  }

  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<Updater> updater_;
  shell::App* app_ = nullptr;
  std::mutex held_mutex_;
  std::vector<Reply> held_;
};

class ResourcesPlugin final : public shell::PluginService {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> resources)
      : resources_(std::move(resources)) {}
  void init(shell::App&) override {}
  // A downloaded package that was never installed goes with the program.
  void shutdown() override { resources_->clear(); }
  std::string_view plugin_name() const override { return "resources"; }
  void call(std::string_view op, const json& args, Reply reply) override {
    if (op != "close")
      return reply.reject("本程序未提供此操作：plugin:resources|" + std::string(op));
    auto rid = id_arg(args, "rid");
    if (!rid || !resources_->close(*rid)) return reply.reject(std::string(kUnknownResource));
    reply.resolve(nullptr);
  }

 private:
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace

bool updates_enabled(const config::AppContext& context) {
  return kPlatformHasFeed && !configured_options(context, {}).pubkey.empty();
}

std::vector<std::unique_ptr<shell::Service>> updater_services() {
  auto resources = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(std::make_unique<UpdaterPlugin>(resources));
  services.push_back(std::make_unique<ResourcesPlugin>(resources));
  return services;
}

}  // namespace norvel::updater
