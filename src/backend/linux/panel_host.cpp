#include "backend/linux/panel_host.h"

#include <optional>
#include <utility>

namespace tq {
namespace {

PanelHost labelled(std::string name) { return PanelHost{std::move(name), true, false}; }
PanelHost squares(std::string name, bool newest_first = false) { return PanelHost{std::move(name), false, newest_first}; }

// Desktop names as XDG_CURRENT_DESKTOP gives them.
std::optional<PanelHost> host_of_desktop(std::string_view desktop) {
  if (desktop == "GNOME" || desktop == "ubuntu" || desktop == "Unity") return labelled("GNOME Shell");
  if (desktop == "Budgie") return labelled("Budgie");
  if (desktop == "XFCE") return squares("XFCE", true);
  if (desktop == "LXQt") return squares("LXQt");
  if (desktop == "KDE") return squares("KDE Plasma");
  if (desktop == "sway") return squares("swaybar", true);
  if (desktop == "Hyprland" || desktop == "wlroots") return squares("swaybar");
  return std::nullopt;
}

}  // namespace

PanelHost identify_panel_host(std::string_view process, std::string_view current_desktop) {
  // XFCE runs its tray plugin in a wrapper process named after the plugin
  // ("panel-2-systray").
  if ((process.starts_with("panel-") && process.ends_with("-systray")) || process == "xfce4-panel" ||
      process == "wrapper-2.0") {
    return squares("XFCE", true);
  }
  if (process == "lxqt-panel") return squares("LXQt");
  if (process == "gnome-shell") return labelled("GNOME Shell");
  if (process.starts_with("budgie-")) return labelled("Budgie");
  if (process == "kded5" || process == "kded6" || process == "plasmashell") return squares("KDE Plasma");
  // swaybar draws its items from the right, each new one left of the others.
  if (process == "swaybar") return squares("swaybar", true);
  if (process == "waybar") return squares("waybar");
  size_t start = 0;
  while (start <= current_desktop.size()) {
    size_t end = current_desktop.find(':', start);
    if (end == std::string_view::npos) end = current_desktop.size();
    if (auto host = host_of_desktop(current_desktop.substr(start, end - start))) return *host;
    start = end + 1;
  }
  // Unknown: the label costs nothing where it is not drawn, and the tooltip carries the
  // time everywhere.
  return labelled("unknown");
}

XfcePanelLook xfce_panel_look(const std::map<std::string, std::string>& properties) {
  XfcePanelLook look;
  auto is_true = [&](const std::string& key) {
    auto it = properties.find(key);
    return it != properties.end() && it->second == "true";
  };
  for (const auto& [key, value] : properties) {
    // "/plugins/plugin-N" holds the plugin's kind; its options sit below it.
    if (key.starts_with("/plugins/plugin-") && key.find('/', 9) == std::string::npos && value == "systray")
      look.symbolic = look.symbolic || is_true(key + "/symbolic-icons");
    if (key.starts_with("/panels/panel-") && key.ends_with("/dark-mode") && value == "true") look.dark = true;
  }
  return look;
}

}  // namespace tq
