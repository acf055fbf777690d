#pragma once
// Which panel hosts the status item, told by the process that owns the
// StatusNotifierWatcher name (and, failing that, by the session's desktop), and what
// follows from it: whether the host draws the item's text label beside its icon (GNOME
// Shell's AppIndicator extension, Budgie), and, for hosts that draw every item in a square
// instead, in which order it lays out new items.

#include <string>
#include <string_view>

namespace tq {

struct PanelHost {
  std::string name;          // for the log: "XFCE", "LXQt", ...; "unknown"
  bool shows_label = true;   // XAyatanaLabel is drawn beside the icon
  bool newest_first = false;  // a newly registered item goes left of the older ones
  bool operator==(const PanelHost&) const = default;
};

// `watcher_process`: the watcher owner's process name (/proc/PID/comm), empty when
// unknown; `current_desktop`: XDG_CURRENT_DESKTOP (names separated by colons).
PanelHost identify_panel_host(std::string_view watcher_process, std::string_view current_desktop);

}  // namespace tq
