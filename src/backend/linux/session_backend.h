#pragma once
// Which desktop session the agent observes, and the input and screen sources for it.
//
// Wayland whenever WAYLAND_DISPLAY names a display, even when DISPLAY is set as well:
// the X server there is XWayland, which sees only X clients, so it can neither tell how
// long the user has been away nor capture the desktop. X11 otherwise.

#include <memory>
#include <string>
#include <string_view>

#include "platform/input_monitor.h"
#include "platform/screen_source.h"
#include "util/clock.h"

namespace tq {

enum class SessionBackend { kX11, kWayland };

// `wayland_display` and `x_display` as read from WAYLAND_DISPLAY and DISPLAY (null when
// unset).
SessionBackend choose_session_backend(const char* wayland_display, const char* x_display);
std::string_view session_backend_name(SessionBackend backend);

struct SessionSources {
  SessionBackend backend = SessionBackend::kX11;
  std::unique_ptr<InputMonitor> input;
  std::unique_ptr<ScreenSource> screen;
  // One line for the log: the backend and what each source found.
  std::string summary;
  // Whether the session can tell the idle time at all.
  bool idle_known = false;
};

// Chooses from the process environment and builds the sources; the input source's
// times run on `clock`, which outlives the result. Logs nothing: the log is opened later
// (by the primary instance only), so the caller logs `summary` with log_session().
SessionSources make_session_sources(Clock& clock);
void log_session(const SessionSources& sources);

}  // namespace tq
