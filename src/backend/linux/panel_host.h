#pragma once
// Which panel hosts the status item, told by the process that owns the
// StatusNotifierWatcher name (and, failing that, by the session's desktop), and what
// follows from it: whether the host draws the item's text label beside its icon (GNOME
// Shell's AppIndicator extension, Budgie), and, for hosts that draw every item in a square
// instead, in which order it lays out new items.

#include <map>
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

// How the XFCE panel wants the item drawn, from its xfconf channel "xfce4-panel": whether a
// systray plugin asks for symbolic icons ("Request symbolic icons") and whether a panel is
// in dark mode. `properties`: property path to value as text ("true"/"false" for booleans,
// the text of strings).
struct XfcePanelLook {
  bool symbolic = false;
  bool dark = false;
  bool operator==(const XfcePanelLook&) const = default;
};
XfcePanelLook xfce_panel_look(const std::map<std::string, std::string>& properties);

}  // namespace tq
