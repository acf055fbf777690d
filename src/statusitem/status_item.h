#pragma once
// The status item: what the desktop shows for a snapshot (the artwork for the icon state,
// the running time as a label or as tiles, the tooltip and the menu), and the
// "menu-bar-title" task that keeps the time current. The app hands it the latest snapshot;
// it hands the desktop a StatusItemView.
//
// Threads: refresh() on the main thread; run_title_task() on its task thread and
// draw_second() on the activity tick's, either of which draws a second's time itself when
// the desktop can take it from there (the same row of tiles) and otherwise posts the
// refresh to the main thread. Draws are serialised.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "platform/desktop.h"
#include "state/snapshot.h"
#include "statusitem/dark_mode.h"
#include "statusitem/menu_model.h"
#include "statusitem/panel_pictures.h"
#include "statusitem/title_task.h"
#include "util/clock.h"

namespace tq {

// The menu as the desktop takes it.
std::vector<MenuNode> menu_nodes(const Menu& menu);

class StatusItem {
 public:
  StatusItem(Clock& clock, Desktop& desktop, DarkMode& dark_mode, PanelPictures& pictures)
      : clock_(clock), desktop_(desktop), dark_mode_(dark_mode), pictures_(pictures) {}
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Shows `s` at the clock's time in the panel's current style; the menu too when
  // `with_menu`. A picture is drawn only when what it shows changed.
  void refresh(const Snapshot& s, bool with_menu);
  // The view for `s` at `now_ms` on a panel of `style`. Not while the title task runs:
  // refresh() and the task make theirs under the draw lock.
  StatusItemView view(const Snapshot& s, int64_t now_ms, const PanelStyle& style, bool with_menu);

  // The "menu-bar-title" task: sleeps to just after the next whole second (timer running
  // with seconds shown) or minute of server time, then refreshes the item: the time from
  // its own thread, everything with the menu on the main thread at a whole minute.
  // `timing` gives what the task times its rounds by; each refresh draws `latest()`, read
  // under the draw lock, so a state read on the task's thread never overtakes a newer one
  // delivered meanwhile (whose own refresh comes after).
  using Latest = std::function<std::shared_ptr<const Snapshot>()>;
  void run_title_task(std::stop_token stop, std::function<TitleTiming()> timing, Latest latest);
  // Another task's wake-up (the activity tick's, once a second while a timer runs) carries
  // the seconds: while `on`, it calls draw_second() and the title task keeps to the
  // minutes, so that a second wakes one thread of ours rather than two.
  void carry_seconds(bool on);
  // The carrier's second: the time of `latest()` when `t` shows seconds of a running timer.
  void draw_second(const TitleTiming& t, const Latest& latest);

 private:
  using IconKey = std::tuple<IconState, bool, uint8_t, uint8_t, uint8_t>;

  // The task's redraw of a second: the time and tooltip of `latest()` in the panel's style
  // of the last refresh, handed to the desktop from this thread; the main thread's refresh
  // when the desktop cannot take it so.
  void refresh_time(const Latest& latest);

  Clock& clock_;
  Desktop& desktop_;
  DarkMode& dark_mode_;
  PanelPictures& pictures_;
  std::mutex draw_m_;  // held across a view's making and its handing to the desktop
  // The artwork of the last view, reused while it still fits (the tiles are kept by
  // PanelPictures). GUARDED_BY(draw_m_), as the rest.
  std::map<IconKey, Pixmaps> icons_;
  std::optional<PanelStyle> style_;  // the panel's style at the last refresh
  int64_t title_period_ms_ = 0;      // main thread: the period of the last refresh
  std::atomic<bool> wake_{false};    // set on the main thread, taken by the title task
  std::atomic<bool> carried_{false};  // see carry_seconds()
};

}  // namespace tq
