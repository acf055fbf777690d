#pragma once
// The status item as an org.kde.StatusNotifierItem on the session bus, registered with the
// org.kde.StatusNotifierWatcher (the tray host's registry), its menu beside it as
// com.canonical.dbusmenu. Hosts draw the icon in a square slot, so the picture is the state
// icon and the time goes into the label (XAyatanaLabel) and the tooltip title. Main thread
// only.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "platform/linux/dbus_menu.h"

namespace tq {

struct StatusItemEvents {
  std::function<void(int x, int y)> activate;           // primary click
  std::function<void(int x, int y)> other_click;        // secondary or context click: only the point
  std::function<void(const std::string& id)> menu;      // a menu entry of the app's menu
  std::function<void()> open_popover;                   // the shell's own "Open Tessaro Dorvik"
};

class StatusNotifierItem {
 public:
  static constexpr const char* kObjectPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  StatusNotifierItem(GDBusConnection* bus, StatusItemEvents events);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void update(const StatusItemView& view);

  // The bus name the item is registered under ("org.kde.StatusNotifierItem-PID-1").
  const std::string& bus_name() const { return bus_name_; }

 private:
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                   const char* property, GError** error, gpointer self);
  static void on_name_acquired(GDBusConnection*, const char* name, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const char* name, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);

  void register_with_watcher();
  void emit(const char* signal, GVariant* params = nullptr);
  GVariant* pixmap() const;
  std::string status() const;
  void set_menu(const std::vector<MenuNode>& items);

  GDBusConnection* bus_;
  StatusItemEvents events_;
  std::string bus_name_;
  std::unique_ptr<DbusMenu> menu_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  GCancellable* cancellable_ = nullptr;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  bool absence_logged_ = false;

  std::string icon_state_ = "idle";
  std::string label_;
  std::string tooltip_ = "Tessaro Dorvik";
};

}  // namespace tq
