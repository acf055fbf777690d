#pragma once
// The status item's tooltip and menu, built afresh from a snapshot. The shell turns the
// tree into the platform's menu; activating an entry hands its id to MenuDispatcher.

#include <cstdint>
#include <string>
#include <vector>

#include "state/snapshot.h"

namespace tq {

struct MenuEntry {
  enum class Kind { kItem, kSeparator, kSubmenu };
  Kind kind = Kind::kItem;
  std::string id;  // "noop" for information lines
  std::string text;
  bool enabled = true;
  std::vector<MenuEntry> children;  // submenus only

  static MenuEntry item(std::string id, std::string text, bool enabled = true);
  static MenuEntry info(std::string text);  // a disabled "noop" line
  static MenuEntry separator();
  static MenuEntry submenu(std::string id, std::string text, std::vector<MenuEntry> children);
  bool operator==(const MenuEntry&) const = default;
};

using Menu = std::vector<MenuEntry>;

// "Tessaro Dorvik — {status}{ · offline}" at local time `now_ms`.
std::string tooltip_text(const Snapshot& s, int64_t now_ms);
// The whole menu for the snapshot's phase at local time `now_ms`.
Menu build_menu(const Snapshot& s, int64_t now_ms);

}  // namespace tq
