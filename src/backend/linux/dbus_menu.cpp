#include "backend/linux/dbus_menu.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "backend/linux/status_item_text.h"

namespace tq {
namespace {

struct Activation {
  const std::function<void(const std::string&)>* on_item;
  std::string id;
};

DbusmenuMenuitem* build_item(const MenuNode& node, const std::function<void(const std::string&)>& on_item) {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  if (node.separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    return item;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(node.text).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, node.enabled);
  if (!node.items.empty()) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const MenuNode& child : node.items) {
      DbusmenuMenuitem* c = build_item(child, on_item);
      dbusmenu_menuitem_child_append(item, c);
      g_object_unref(c);
    }
  }
  if (node.enabled) {
    g_signal_connect_data(
        item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
        G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
          auto* a = static_cast<Activation*>(data);
          if (*a->on_item) (*a->on_item)(a->id);
        }),
        new Activation{&on_item, node.id},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  }
  return item;
}

}  // namespace

DbusMenu::DbusMenu(const std::string& object_path, std::function<void(const std::string&)> on_item)
    : path_(object_path), on_item_(std::move(on_item)), server_(dbusmenu_server_new(object_path.c_str())) {
  set({});
}

DbusMenu::~DbusMenu() { g_object_unref(server_); }

void DbusMenu::set(const std::vector<MenuNode>& items) {
  if (has_menu_ && items == current_) return;
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const MenuNode& node : items) {
    DbusmenuMenuitem* item = build_item(node, on_item_);
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  // Items of the old menu are freed with it; their ids are never reused, so an event a host
  // sends for a stale entry finds nothing.
  dbusmenu_server_set_root(server_, root);
  g_object_unref(root);
  current_ = items;
  has_menu_ = true;
}

}  // namespace tq
