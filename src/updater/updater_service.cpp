#include "updater/updater_service.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/thread_crypto.h"
#include "updater/updater.h"

namespace norvel::updater {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kUnknownResource = "资源不存在";

std::optional<std::uint64_t> id_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

long timeout_arg(const json& args, long fallback) {
  auto it = args.find("timeout");
  if (it == args.end() || !it->is_number() || it->get<double>() <= 0) return fallback;
  return static_cast<long>(it->get<double>());
}

// Test builds let the end-to-end tests point the updater at a feed and key
// of their own and pose as an older version; other builds read nothing.
std::string test_override(const char* name, std::string value) {
#ifdef NORVEL_UPDATER_TEST_OVERRIDES
  if (const char* v = std::getenv(name); v && *v) return v;
#else
  (void)name;
#endif
  return value;
}

// The arguments the installer hands to the restarted program: the program's
// own, less the test builds' WebDriver switch, which belonged to the session
// of the process that ends.
std::vector<std::string> restart_args(std::vector<std::string> args) {
#ifdef NORVEL_UPDATER_TEST_OVERRIDES
  std::erase(args, std::string("--automation"));
#endif
  return args;
}

std::filesystem::path package_parent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return runtime;
  return g_get_tmp_dir();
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
    const config::AppContext& context = app.context();
    UpdaterOptions options{
        .endpoint = test_override("NORVEL_TEST_UPDATE_ENDPOINT", context.config.updater.endpoint),
        .pubkey = test_override("NORVEL_TEST_UPDATE_PUBKEY", context.config.updater.pubkey),
        .install_mode = context.config.updater.install_mode,
        .current_version = test_override("NORVEL_TEST_RUNNING_VERSION", context.package.version),
        .own_args = restart_args(app.args()),
        .package_parent = package_parent()};
    updater_ = std::make_shared<Updater>(std::move(options), resources_);
    app_ = &app;
  }

  std::string_view plugin_name() const override { return "updater"; }

  void call(std::string_view op, const json& args, Reply reply) override {
    if (op == "check") return check(args, std::move(reply));
    if (op == "download") return download(args, std::move(reply));
    if (op == "install") return install(args, std::move(reply));
    reply.reject("本程序未提供此操作：plugin:updater|" + std::string(op));
  }

 private:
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
    long timeout = timeout_arg(args, 10000);
    in_background(std::move(reply), [timeout](Updater& updater, Reply& reply) {
      reply.resolve(updater.check(timeout));
    });
  }

  void download(const json& args, Reply reply) {
    auto rid = id_arg(args, "rid");
    auto channel = id_arg(args, "onEvent");
    if (!rid || !channel) return reply.reject("下载参数无效");
    long timeout = timeout_arg(args, 300000);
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

std::vector<std::unique_ptr<shell::Service>> updater_services() {
  auto resources = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<shell::Service>> services;
  services.push_back(std::make_unique<UpdaterPlugin>(resources));
  services.push_back(std::make_unique<ResourcesPlugin>(resources));
  return services;
}

}  // namespace norvel::updater
