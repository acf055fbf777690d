#pragma once
// The status item as org.kde.StatusNotifierItem objects on the session bus, registered
// with the org.kde.StatusNotifierWatcher (the tray host's registry), the menu beside the
// main one as com.canonical.dbusmenu.
//
// The main item shows the state's artwork, the time as its label (XAyatanaLabel, drawn by
// hosts such as GNOME Shell's AppIndicator extension) and its tooltip. Hosts that draw no
// label draw every item in a square at their icon size, so there the time is shown by more
// items, one square tile per field, each on a connection of its own so that it can come
// and go. They are registered one after the other, once the host has read the previous
// one, in the order that lays them out left to right on that host.
//
// Threads: the main thread, but for update_time() and panel(), which may come from any
// thread; the item's state is under its lock, which is never held while calling out. The
// main item is on GDBus's connection, beside its menu; each tile is on an sd-bus connection
// of its own with a thread that answers the host and hands clicks to the main thread
// (TimeTile).

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/linux/dbus_menu.h"
#include "backend/linux/panel_host.h"
#include "platform/desktop.h"
#include "util/clock.h"

namespace tq {

struct StatusItemEvents {
  std::function<void(int x, int y)> activate;       // primary click
  std::function<void(int x, int y)> other_click;    // secondary or context click: only the point
  std::function<void(const std::string& id)> menu;  // a menu entry of the app's menu
  std::function<void()> open_popover;               // the shell's own "Open Tessaro Dorvik"
  std::function<void()> panel_changed;              // another host, or one that shows differently
};

class SniObject;
class ArgbPixmaps;
class TimeTile;

class StatusNotifierItem {
 public:
  static constexpr const char* kMenuPath = "/MenuBar";

  // `clock`: the tiles' back-off when they cannot connect.
  StatusNotifierItem(Clock& clock, GDBusConnection* bus, StatusItemEvents events);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void update(const StatusItemView& view);
  // The view's pictures, time and tooltip when the item already has its shape (as many
  // tiles); false, changing nothing, when only update() can lay it out.
  bool update_time(const StatusItemView& view);
  // How the present host shows the item.
  PanelStyle panel() const;

  // The bus name the main item is registered under ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const;

 private:
  struct Tile;
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_pid(GObject* source, GAsyncResult* result, gpointer self);
  // XFCE: the panel's wishes from xfconf, read again whenever they change.
  void watch_xfce_panel();
  void read_xfce_panel();
  static void on_xfce_panel(GObject* source, GAsyncResult* result, gpointer self);

  void set_menu(const std::vector<MenuNode>& items);
  // REQUIRES: m_ held, as for the three after it.
  void show(const StatusItemView& view);  // all but the tiles and the menu
  void set_tiles(const std::vector<Pixmaps>& tiles);
  void lay_out_row();  // new tiles for row_, registered in the host's order
  void drop_tiles();
  void register_next_tile();

  Clock& clock_;
  GDBusConnection* bus_;
  StatusItemEvents events_;
  std::unique_ptr<DbusMenu> menu_;
  std::shared_ptr<ArgbPixmaps> argb_;  // shared with the items and their bus filters
  std::unique_ptr<SniObject> item_;
  // Guards the tiles and their registration, the host, the panel's look and the tooltip,
  // and calls of the items' setters.
  mutable std::mutex m_;
  std::vector<std::unique_ptr<Tile>> tiles_;
  std::vector<Pixmaps> row_;  // the tiles' pictures
  size_t tiles_registered_ = 0;
  guint next_tile_timer_ = 0;
  guint watcher_watch_ = 0;
  GCancellable* cancellable_ = nullptr;
  PanelHost host_;
  XfcePanelLook xfce_look_;
  bool theme_dark_ = false;
  guint xfconf_signal_ = 0;
  bool absence_logged_ = false;
  int next_name_ = 2;  // bus names of tiles are never reused, so a host never mixes them up
  std::string tooltip_title_, tooltip_text_;
};

}  // namespace tq
