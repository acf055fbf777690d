#pragma once
// Getting onto the GLib main thread (the thread that runs the default main context).

#include <functional>

namespace tq {

// Runs `fn` on the main thread after the current event, from any thread.
void defer_to_main(std::function<void()> fn);
// Runs `fn` now when called on the main thread, else defers it there.
void run_on_main(std::function<void()> fn);

}  // namespace tq
