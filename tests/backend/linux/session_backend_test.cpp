#include <gtest/gtest.h>

#include "backend/linux/session_backend.h"

namespace tq {
namespace {

TEST(SessionBackend, WaylandWheneverItsDisplayIsNamedEvenBesideXWayland) {
  struct Case {
    const char* name;
    const char* wayland_display;
    const char* x_display;
    SessionBackend expected;
  };
  const Case cases[] = {
      {"Wayland alone", "wayland-0", nullptr, SessionBackend::kWayland},
      // XWayland's X server sees only X clients: it must not be the source.
      {"Wayland with XWayland's DISPLAY", "wayland-1", ":0", SessionBackend::kWayland},
      {"an absolute socket path", "/run/user/1000/wayland-0", ":1", SessionBackend::kWayland},
      {"X11 alone", nullptr, ":0", SessionBackend::kX11},
      {"an empty WAYLAND_DISPLAY is not set", "", ":0", SessionBackend::kX11},
      {"neither: X11, which reports no display", nullptr, nullptr, SessionBackend::kX11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_session_backend(c.wayland_display, c.x_display), c.expected) << c.name;
  EXPECT_EQ(session_backend_name(SessionBackend::kWayland), "Wayland");
  EXPECT_EQ(session_backend_name(SessionBackend::kX11), "X11");
}

}  // namespace
}  // namespace tq
