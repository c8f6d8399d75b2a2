/*
 * Moves the function into a heap box and passes it to GLib's default main context. The destroy
 * callback frees the box once the function has run.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace norvel::shell {

void on_main_thread(std::function<void()> fn) {
  auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

}  // namespace norvel::shell
