// The updater service of the shell (declared in shell.h).
#include "shell/shell.h"

namespace norvel::shell {

namespace {

constexpr std::string_view kUpdatesUnavailable = "此版本尚不支持在线更新";

class UpdaterService final : public PluginService {
 public:
  void init(App&) override {}
  std::string_view plugin_name() const override { return "updater"; }
  void call(std::string_view, const Json&, Reply reply) override {
    // Never a pretended success: until updates exist the page learns so.
    reply.reject(std::string(kUpdatesUnavailable));
  }
};

}  // namespace

std::unique_ptr<Service> updater_service() {
  return std::make_unique<UpdaterService>();
}

}  // namespace norvel::shell
