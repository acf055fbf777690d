#pragma once
// The desktop shell the app runs on: the main loop, windows with the page, the status
// item, dialogs, URLs and the process exit. The GTK desktop (src/backend/linux) and the
// headless recording desktop (tests, tq-sim) implement it; the app above is the same on
// both.
//
// Threads: post(), emit_event() and update_status_time() may be called from any thread;
// every other operation only on the main thread (post to get there).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/rgba_image.h"

namespace tq {

// One entry of the status item's menu: a separator, an item, or a submenu (non-empty
// `items`).
struct MenuNode {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  std::vector<MenuNode> items;
  bool operator==(const MenuNode&) const = default;
};

// How the panel that hosts the status item shows it, as far as the desktop can tell.
struct PanelStyle {
  bool shows_label = true;  // the host draws the item's text label beside its icon
  bool symbolic = false;    // the host wants monochrome icons in its text colour
  Rgb text_colour{};        // the panel's text colour, for monochrome icons
  bool operator==(const PanelStyle&) const = default;
};

// Everything the status item shows. Pictures are shared and never change once made, so a
// desktop may tell a new picture from the one it shows by its address.
struct StatusItemView {
  std::string icon_state;              // "idle", "running", "offline" or "attention"
  Pixmaps icon;                        // the state's artwork at every size
  std::optional<std::string> title;    // the time as text, when one is shown (the label)
  std::string title_guide;             // the widest text of the title's form
  std::vector<Pixmaps> time_tiles;     // for panels without labels: the time, left to right
  std::string tooltip;
  std::optional<std::vector<MenuNode>> menu;  // absent: keep the current menu
};

struct DialogSpec {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // the first one confirms
};

// What the desktop reports to the app. Called on the main thread.
struct DesktopHandlers {
  // A command from a page: name, JSON arguments, and the reply (a JSON result, or an
  // error text), which may be called later from any thread.
  std::function<void(const std::string& name, const nlohmann::ordered_json& args,
                     std::function<void(bool ok, const nlohmann::ordered_json& value)> reply)>
      on_command;
  std::function<void(const std::string& id)> on_menu;     // a menu entry was activated
  std::function<void(int x, int y)> on_tray_activate;     // left click on the status item
  std::function<void()> on_second_launch;                  // another launch handed over
  std::function<void()> on_popover_focus_lost;             // the popover closed itself
  std::function<void()> on_panel_changed;                  // another panel hosts the status item
  // The popover was shown with no page mounting in it (its page was loaded before, and
  // hidden on close): what the page does when it mounts (refresh) is the app's to do.
  std::function<void()> on_popover_shown_without_mount;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual void set_handlers(DesktopHandlers handlers) = 0;
  // Runs `fn` on the main thread, after the current event.
  virtual void post(std::function<void()> fn) = 0;

  virtual void open_main_window(const std::string& view) = 0;
  virtual void close_main_window() = 0;
  virtual void show_popover() = 0;
  virtual void close_popover() = 0;
  virtual bool popover_open() const = 0;

  // Delivers an event to every open page; dropped silently when none is open.
  virtual void emit_event(const std::string& name, const std::string& payload_json) = 0;

  virtual void update_status_item(const StatusItemView& view) = 0;
  // A redraw of the time from any thread: the view's pictures, time and tooltip (never its
  // menu) when the item already has the view's shape (as many tiles); false when only
  // update_status_item() on the main thread can show it.
  virtual bool update_status_time(const StatusItemView&) { return false; }
  // How the panel shows the status item now (on_panel_changed tells of a change).
  virtual PanelStyle status_item_panel() const = 0;

  // Shows a dialog without blocking; `on_answer` gets the chosen button, or nothing when
  // the dialog was closed.
  virtual void show_dialog(const DialogSpec& dialog,
                           std::function<void(std::optional<std::string> button)> on_answer) = 0;
  virtual void open_url(const std::string& url) = 0;
  // Ends the process with `code` once the main loop has wound down.
  virtual void exit(int code) = 0;
};

}  // namespace tq
