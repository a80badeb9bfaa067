/*
 * Queues each job as a one-shot GLib source at default priority; the job lives on the heap until
 * the source's destroy callback deletes it.
 */
#include "platform/shell/main_thread.hpp"

#include <glib.h>

namespace nebrix::shell {

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));  // owned by the GLib source
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace nebrix::shell
