#include "backend/linux/session_backend.h"

#include <cstdlib>

#include "backend/linux/portal_screen_source.h"
#include "backend/linux/wayland_input_monitor.h"
#include "backend/linux/wayland_screen_source.h"
#include "backend/linux/x11_input_monitor.h"
#include "backend/linux/x11_screen_source.h"
#include "util/log.h"

namespace tq {

SessionBackend choose_session_backend(const char* wayland_display, const char* /*x_display*/) {
  // DISPLAY beside WAYLAND_DISPLAY is XWayland: it shows only X clients' input and windows.
  return wayland_display && *wayland_display ? SessionBackend::kWayland : SessionBackend::kX11;
}

std::string_view session_backend_name(SessionBackend backend) {
  return backend == SessionBackend::kWayland ? "Wayland" : "X11";
}

SessionSources make_session_sources(Clock& clock) {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  SessionSources s;
  s.backend = choose_session_backend(wayland, x);
  if (s.backend == SessionBackend::kWayland) {
    auto input = std::make_unique<WaylandInputMonitor>(clock);
    auto screencopy = std::make_unique<WaylandScreenSource>();
    s.idle_known = input->idle_source() != WaylandInputMonitor::IdleSource::kNone;
    s.summary = "Wayland session (WAYLAND_DISPLAY=" + std::string(wayland) + "): " + input->summary() +
                (screencopy->available() ? "; screenshots through wlr-screencopy"
                                         : "; screenshots through the desktop portal");
    s.input = std::move(input);
    // wlroots copies the screen without asking; GNOME and KDE only through their portal.
    if (screencopy->available())
      s.screen = std::move(screencopy);
    else
      s.screen = std::make_unique<PortalScreenSource>();
  } else {
    auto input = std::make_unique<X11InputMonitor>();
    s.idle_known = input->available();
    s.summary = "X11 session (DISPLAY=" + std::string(x ? x : "") + ")" +
                (input->available() ? ": input, idle time and front app from the X server"
                                    : ": no usable X display, idle time unknown");
    s.input = std::move(input);
    s.screen = std::make_unique<X11ScreenSource>();
  }
  return s;
}

void log_session(const SessionSources& s) {
  if (s.idle_known) {
    log::info(log::kTracker, "{}", s.summary);
  } else {
    log::warn(log::kTracker, "{}; seconds without counted input are reported idle and no idle time is asked about",
              s.summary);
  }
}

}  // namespace tq
