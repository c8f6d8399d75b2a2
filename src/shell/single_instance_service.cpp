// The single-instance service of the shell (declared in shell.h).
#include <glib.h>
#include <unistd.h>

#include <cstdio>

#include "shell/shell.h"
#include "shell/single_instance.h"

namespace norvel::shell {

namespace {

class SingleInstanceService final : public Service {
 public:
  explicit SingleInstanceService(
      std::function<void(App&, std::vector<std::string>, std::string)> callback)
      : callback_(std::move(callback)) {}

  void init(App& app) override {
    // Both calls throw std::runtime_error, from a folder that cannot be made safe or a lock file
    // that cannot be opened, and init lets it escape to its caller.
    instance_ = SingleInstance::acquire(instance_folder(app.context().config.identifier));
    if (!instance_->primary()) {
      char* cwd = g_get_current_dir();
      Handover handover{app.args(), cwd};
      g_free(cwd);
      // Whether or not the running instance took it, this launch ends here.
      instance_->forward(handover);
      // _exit runs no atexit handlers or static destructors, so any buffered stdio output of this
      // launch is flushed by hand first.
      std::fflush(nullptr);
      _exit(0);
    }
    // The callback holds a reference to app, which must stay alive while hand-overs can still
    // arrive on the main context.
    instance_->serve(
        [this, &app](Handover h) { callback_(app, std::move(h.args), std::move(h.cwd)); });
  }

 private:
  std::function<void(App&, std::vector<std::string>, std::string)> callback_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

std::unique_ptr<Service> single_instance_service(
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance) {
  return std::make_unique<SingleInstanceService>(std::move(on_second_instance));
}

}  // namespace norvel::shell
