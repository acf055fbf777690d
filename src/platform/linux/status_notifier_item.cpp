#include "platform/linux/status_notifier_item.h"

#include <unistd.h>

#include "platform/linux/state_icon.h"
#include "platform/linux/status_item_text.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kOpenPopoverId = "\x01open-popover";  // never a portable id

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, StatusItemEvents events)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      events_(std::move(events)),
      bus_name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1"),
      cancellable_(g_cancellable_new()) {
  menu_ = std::make_unique<DbusMenu>(kMenuPath, [this](const std::string& id) {
    if (id == kOpenPopoverId) {
      if (events_.open_popover) events_.open_popover();
    } else if (events_.menu) {
      events_.menu(id);
    }
  });
  set_menu({});

  node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};
  GError* error = nullptr;
  registration_ = g_dbus_connection_register_object(bus_, kObjectPath, node_->interfaces[0], &kVTable, this, nullptr,
                                                    &error);
  if (registration_ == 0) {
    log::error(log::kTray, "could not export the status item: {}", error->message);
    g_error_free(error);
  }
  name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                             nullptr, this, nullptr);
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (name_owner_ != 0) g_bus_unown_name(name_owner_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
  menu_.reset();
  g_object_unref(bus_);
}

void StatusNotifierItem::set_menu(const std::vector<MenuNode>& items) {
  // GNOME's host opens the menu on a left click and never sends Activate, so the menu
  // itself offers the popover first.
  std::vector<MenuNode> full;
  full.reserve(items.size() + 2);
  full.push_back(MenuNode{kOpenPopoverId, "Open Tessaro Dorvik", true, false, {}});
  full.push_back(MenuNode{"", "", true, true, {}});
  full.insert(full.end(), items.begin(), items.end());
  menu_->set(full);
}

void StatusNotifierItem::update(const StatusItemView& view) {
  const std::string old_status = status();
  if (view.icon_state != icon_state_) {
    icon_state_ = view.icon_state;
    emit("NewIcon");
    emit("NewAttentionIcon");
    if (status() != old_status) emit("NewStatus", g_variant_new("(s)", status().c_str()));
  }
  const std::string label = view.title.value_or("");
  if (label != label_) {
    label_ = label;
    emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), ""));
  }
  const auto [tip_title, tip_text] = status_tooltip(view.title, view.tooltip);
  const std::string tooltip = tip_title + '\n' + tip_text;
  if (tooltip != tooltip_) {
    tooltip_ = tooltip;
    emit("NewToolTip");
  }
  if (view.menu) set_menu(*view.menu);
}

std::string StatusNotifierItem::status() const { return icon_state_ == "attention" ? "NeedsAttention" : "Active"; }

GVariant* StatusNotifierItem::pixmap() const {
  const StateIcon icon = state_icon(icon_state_);
  const std::vector<uint8_t> argb = to_network_argb(icon);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
  return g_variant_builder_end(&builder);
}

void StatusNotifierItem::emit(const char* signal, GVariant* params) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus_, nullptr, kObjectPath, kItemInterface, signal, params, &error)) {
    log::warn(log::kTray, "could not signal {}: {}", signal, error->message);
    g_error_free(error);
  }
}

void StatusNotifierItem::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                   GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name(method);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Scroll") return;
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(params, "(ii)", &x, &y);
  if (name == "Activate") {
    if (self->events_.activate) self->events_.activate(x, y);
  } else if (self->events_.other_click) {
    self->events_.other_click(x, y);
  }
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* property, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string p(property);
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("tq-tray");
  if (p == "Title") return g_variant_new_string("Tessaro Dorvik");
  if (p == "Status") return g_variant_new_string(self->status().c_str());
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconPixmap" || p == "AttentionIconPixmap") return self->pixmap();
  if (p == "OverlayIconPixmap") return empty_pixmaps();
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
      p == "IconThemePath" || p == "XAyatanaLabelGuide") {
    return g_variant_new_string("");
  }
  if (p == "ToolTip") {
    const auto cut = self->tooltip_.find('\n');
    const std::string title = self->tooltip_.substr(0, cut);
    const std::string text = cut == std::string::npos ? "" : self->tooltip_.substr(cut + 1);
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), title.c_str(), text.c_str());
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "XAyatanaLabel") return g_variant_new_string(self->label_.c_str());
  if (p == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->name_acquired_ = true;
  self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = true;
  self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcher_present_ = false;
  if (!self->absence_logged_) {
    log::warn(log::kTray, "no StatusNotifierWatcher on the session bus: the status item shows once a tray starts");
    self->absence_logged_ = true;
  }
}

void StatusNotifierItem::register_with_watcher() {
  if (!name_acquired_ || !watcher_present_) return;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    log::info(log::kTray, "status item registered with the tray");
    return;
  }
  // Cancelled means the item is being destroyed: `data` is no longer valid.
  if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    static_cast<void>(data);
    log::error(log::kTray, "the tray refused the status item: {}", error->message);
  }
  g_error_free(error);
}

}  // namespace tq
