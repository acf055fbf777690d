#pragma once
// Opening and closing the popover from the status item. A single left click (on release)
// toggles it; a click that arrives just after the popover closed itself on losing focus
// (the click took the focus) must not re-open it. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "util/clock.h"

namespace tq {

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;  // logical points, y down
  bool operator==(const ScreenRect&) const = default;
};

struct TrayMouseEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  enum class State { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  State state = State::kUp;
  ScreenRect item_rect;  // the status item's current rectangle on screen
};

// The popover window the shell builds: not resizable, undecorated, always on top,
// created hidden, focused when shown.
namespace popover_window {
inline constexpr const char* kLabel = "popover";
inline constexpr const char* kPage = "index.html#popover";
inline constexpr const char* kTitle = "Tessaro Dorvik";
inline constexpr double kWidth = 320;
inline constexpr double kHeight = 500;
}  // namespace popover_window

// The shell's popover window.
class PopoverWindows {
 public:
  virtual ~PopoverWindows() = default;
  virtual bool popover_exists() = 0;
  // Builds the window, hidden; the error text when it cannot.
  virtual std::optional<std::string> create_popover() = 0;
  // Failures of these two are ignored.
  virtual void move_popover(double x, double y) = 0;
  virtual void show_and_focus_popover() = 0;
  virtual void destroy_popover() = 0;
};

// Top-left corner that centres a popover under the item, its top on the item's bottom.
struct ScreenPoint {
  double x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
ScreenPoint tray_bottom_centre(const ScreenRect& item, double window_width);

class PopoverToggle {
 public:
  static constexpr int64_t kRefocusGuardMs = 250;

  PopoverToggle(Clock& clock, PopoverWindows& windows) : clock_(clock), windows_(windows) {}

  // Every mouse event on the status item. Records the item's rectangle (except for double
  // clicks); a left single click on release closes an open popover or opens one.
  void on_mouse_event(const TrayMouseEvent& e);
  // Builds, places and shows the popover. Logs "could not open popover" when it cannot.
  void open();
  void close();
  // The popover lost focus: remember when, and close it.
  void on_focus_lost();

  std::optional<ScreenRect> item_rect() const { return item_rect_; }
  int64_t last_popover_close_ms() const { return last_popover_close_ms_; }

 private:
  Clock& clock_;
  PopoverWindows& windows_;
  std::optional<ScreenRect> item_rect_;
  int64_t last_popover_close_ms_ = 0;
};

}  // namespace tq
