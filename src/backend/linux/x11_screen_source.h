#pragma once
// Screen capture on an X11 desktop: the monitors of XRandR (the whole root window when the
// server has none), the root window's pixels through XShm (XGetImage where shared memory
// cannot be used), converted to RGBA by the visual's masks. X11 has no capture
// permission: it is always granted.
//
// One private connection, opened on first use and kept; every call takes the object's
// mutex, so one capture runs at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_source.h"

namespace tq {

class X11ScreenSource final : public ScreenSource {
 public:
  struct Options {
    std::string display_name;  // empty: $DISPLAY
    bool use_shm = true;       // false: always XGetImage
  };
  X11ScreenSource();
  explicit X11ScreenSource(Options options);
  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  bool preflight() override { return true; }
  bool request_access() override { return true; }
  // Nothing when no X server is reachable.
  std::optional<std::vector<Display>> displays() override;
  // The part of the bounds that lies on the root window; the rest stays black.
  std::optional<ScreenImage> capture(const Display& display) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq
