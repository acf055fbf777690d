#pragma once
// The operating system's view of the user's input: event counters, time since the last
// input, and the application in front. Shaped after the HID system-state counters of
// macOS so that backend maps one to one.

#include <cstdint>
#include <optional>
#include <string>

namespace tq {

// Event counts since an arbitrary origin (the backend's start). They only grow, wrapping
// at 2^32; readers take differences.
struct InputCounters {
  uint32_t key_down = 0;
  uint32_t left_mouse_down = 0;
  uint32_t right_mouse_down = 0;
  uint32_t other_mouse_down = 0;
  uint32_t scroll_wheel = 0;
  uint32_t mouse_moved = 0;
  bool operator==(const InputCounters&) const = default;
};

// Called from the activity task once a second: counters() and seconds_since_last_input()
// must be cheap; front_app() is asked for every fifth second. Thread-safe.
class InputMonitor {
 public:
  virtual ~InputMonitor() = default;
  virtual InputCounters counters() = 0;
  // Seconds since the last keyboard or mouse input of any kind; nothing when no source
  // can tell (no display, or a session that does not share it). Unknown is not "just
  // now": callers must not count such a second as active.
  virtual std::optional<double> seconds_since_last_input() = 0;
  // The display name of the front-most application, or nothing when none is known.
  virtual std::optional<std::string> front_app() = 0;
};

}  // namespace tq
