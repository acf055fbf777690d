#pragma once
// Idle time and the front application of a Wayland session.
//
// Wayland gives no client the input of others, so there are no input counts here: they
// stay zero. The idle time comes from the first source that answers, in this order:
//   - ext-idle-notify-v1 (KDE Plasma, sway 1.8+, other wlroots compositors);
//   - org_kde_kwin_idle (KWin's older protocol, also in wlroots up to 0.16: sway 1.7);
//   - org.gnome.Mutter.IdleMonitor on the session bus (GNOME);
//   - org.freedesktop.ScreenSaver.GetSessionIdleTime on the session bus, where it answers.
// The two protocols only say when the user has been away for a short timeout and when
// they come back; the time since the last input is then measured on the agent's clock.
// The front application is the activated toplevel's app id from
// zwlr_foreign_toplevel_manager_v1 (wlroots compositors); elsewhere it is unknown.
//
// A private Wayland connection is read by a background thread; nothing here blocks the
// caller except the session-bus call of the two D-Bus sources (one short round trip).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_monitor.h"
#include "util/clock.h"

namespace tq {

class WaylandInputMonitor final : public InputMonitor {
 public:
  enum class IdleSource { kNone, kExtIdleNotify, kKdeIdle, kMutterIdleMonitor, kScreenSaver };

  struct Options {
    std::string display_name;  // empty: $WAYLAND_DISPLAY
    // Tried in this order; the first that answers is used for the whole run.
    std::vector<IdleSource> idle_sources{IdleSource::kExtIdleNotify, IdleSource::kKdeIdle,
                                         IdleSource::kMutterIdleMonitor, IdleSource::kScreenSaver};
    bool front_app = true;
    // How long without input the compositor waits before saying the user is away; the
    // idle time is exact from then on, and below it a second counts as active.
    std::chrono::milliseconds notify_after{1000};
  };

  // `clock` outlives the monitor and stamps the compositor's notifications.
  explicit WaylandInputMonitor(Clock& clock);
  WaylandInputMonitor(Clock& clock, Options options);
  // Stops and joins the reader thread and closes the connection.
  ~WaylandInputMonitor() override;
  WaylandInputMonitor(const WaylandInputMonitor&) = delete;
  WaylandInputMonitor& operator=(const WaylandInputMonitor&) = delete;

  IdleSource idle_source() const;
  bool has_front_app() const;
  // What was found, for the log: "idle time from ...; front app from ...; ...".
  std::string summary() const;

  // Always zero: no Wayland session shares other clients' input.
  InputCounters counters() override { return {}; }
  // Nothing when no source answers (or, with a protocol, before its first timeout has
  // passed, or after the compositor went away).
  std::optional<double> seconds_since_last_input() override;
  std::optional<std::string> front_app() override;

  // Counts the compositor's events handled so far; for tests that wait for one.
  uint64_t events_seen() const;
  // Waits (on the real clock: the compositor's timers are real) until more than `seen`
  // events were handled; false when `timeout` passed first or the connection is gone.
  bool wait_for_events_after(uint64_t seen, std::chrono::milliseconds timeout) const;

  struct Impl;  // public only so the C listeners of the .cpp can name it

 private:
  std::unique_ptr<Impl> impl_;
};

std::string_view idle_source_name(WaylandInputMonitor::IdleSource source);

}  // namespace tq
