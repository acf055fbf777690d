#include "backend/linux/main_thread.h"

#include <glib.h>

namespace tq {

void defer_to_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // Default priority rather than idle priority: redraws and input must not starve work
  // that other threads hand over.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void run_on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
  } else {
    defer_to_main(std::move(fn));
  }
}

}  // namespace tq
