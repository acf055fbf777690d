#pragma once
// Input counters, idle time and the front application of an X11 session.
//
// A private connection reads XInput2 raw key, button, motion and touch events from the
// root window on a background thread and keeps the counters and the time of the last input
// in atomics, so reading them costs no round trip; the idle time before the first event is
// XScreenSaver's, read once at the start. A second connection, used by one caller at a
// time, answers the front application (EWMH _NET_ACTIVE_WINDOW), and the idle time on a
// server without XInput 2.
//
// Without a usable X display (none reachable, or XWayland, which cannot see the input of
// Wayland clients) the monitor says so once in the log and reports zero counts, an
// unknown idle time and no front application.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/input_monitor.h"

namespace tq {

class X11InputMonitor final : public InputMonitor {
 public:
  // `display_name` as for XOpenDisplay; nothing means the session's default display.
  explicit X11InputMonitor(const std::optional<std::string>& display_name = std::nullopt);
  // Stops and joins the reader thread and closes both connections.
  ~X11InputMonitor() override;
  X11InputMonitor(const X11InputMonitor&) = delete;
  X11InputMonitor& operator=(const X11InputMonitor&) = delete;

  // Whether a display was opened and input can be observed.
  bool available() const;

  InputCounters counters() override;
  std::optional<double> seconds_since_last_input() override;
  std::optional<std::string> front_app() override;

  // Returns once every event the X server produced before this call has been counted;
  // false when the display is unusable or `timeout` passed first.
  bool sync(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq
