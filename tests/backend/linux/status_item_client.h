#pragma once
// The tray host's side of the agent's status item: its properties and its menu read and
// clicked over D-Bus as a host does.

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tq::session {

inline const std::string kItemPath = "/StatusNotifierItem";
inline const std::string kItemIface = "org.kde.StatusNotifierItem";
inline const std::string kMenuPath = "/MenuBar";
inline const std::string kMenuIface = "com.canonical.dbusmenu";

// The first (smallest) pixmap's size, its ARGB bytes and those of its centre pixel, and
// how many sizes the item offers.
struct Pixmap {
  int width = 0, height = 0;
  size_t bytes = 0;
  std::array<uint8_t, 4> centre{};
  std::vector<uint8_t> argb;
  size_t sizes = 0;
};

// One menu entry as a host reads it from GetLayout.
struct Entry {
  int id = 0;
  std::string label;
  std::string type;
  bool enabled = true;
  bool submenu = false;
  std::vector<Entry> children;
};

// A property of the item; nothing when it cannot be read. The caller unrefs it.
GVariant* property(const std::string& service, const std::string& name);
std::string string_property(const std::string& service, const std::string& name);
// Every property from one GetAll, each value printed; empty when the call fails.
std::map<std::string, std::string> all_properties(const std::string& service);
Pixmap icon_pixmap(const std::string& service);
// The tooltip's title and text.
std::pair<std::string, std::string> tooltip(const std::string& service);
Entry menu_layout(const std::string& service);
const Entry* find_label(const Entry& menu, const std::string& label);
// The first entry below `menu` whose label contains `text` (a project's entry may carry
// a pin's star).
const Entry* find_containing(const Entry& menu, const std::string& text);
// Clicks a menu entry the way a host does.
bool click(const std::string& service, const Entry& menu, const std::string& label);
bool activate(const std::string& service, int x, int y);

}  // namespace tq::session
