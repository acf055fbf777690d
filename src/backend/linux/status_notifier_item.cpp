#include "backend/linux/status_notifier_item.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "backend/linux/linux_appearance.h"
#include "backend/linux/sni_properties.h"
#include "backend/linux/status_item_text.h"
#include "backend/linux/time_tile.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr const char* kOpenPopoverId = "\x01open-popover";  // never a portable id
constexpr guint kTileReadWaitMs = 1000;  // how long a tile waits for the host to read the one before

std::string process_name(guint32 pid) {
  gchar* text = nullptr;
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return "";
  std::string name(text);
  g_free(text);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

// The reply of an asynchronous call; nothing when it failed. `gone` when it was
// cancelled: the item that asked is being destroyed and must not be touched.
GVariant* finish_call(GObject* source, GAsyncResult* result, bool& gone) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
  }
  return reply;
}

}  // namespace

namespace {

// GDBus's worker thread: answers Get and GetAll of the item's interface on the item's
// path, once the item may be read there; everything else goes on to the main loop.
GDBusMessage* answer_property_reads(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), kItemPath) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") != 0) {
    return message;
  }
  const PropertyRead read = property_read(message);
  if (!read.valid || read.interface != kItemInterface) return message;

  SniProps& props = **static_cast<std::shared_ptr<SniProps>*>(data);
  GVariant* body = nullptr;
  {
    std::lock_guard lock(props.m);
    if (!props.in_worker) return message;
    body = property_reply(props, read);
    if (body == nullptr) return message;  // the main loop answers with the error
  }
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

// One org.kde.StatusNotifierItem object under its own bus name on `bus`.
class SniObject {
 public:
  struct Events {
    std::function<void(int, int)> activate;
    std::function<void(int, int)> other_click;
  };

  SniObject(GDBusConnection* bus, std::string bus_name, std::string id, std::string title, Events events,
            std::shared_ptr<ArgbPixmaps> argb)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        props_(std::make_shared<SniProps>(std::move(id), std::move(title), 0, std::move(argb))),
        bus_name_(std::move(bus_name)),
        events_(std::move(events)),
        cancellable_(g_cancellable_new()) {
    static const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};
    GError* error = nullptr;
    registration_ = g_dbus_connection_register_object(
        bus_, kItemPath, const_cast<GDBusInterfaceInfo*>(item_interface()), &kVTable, this,
        nullptr, &error);
    if (registration_ == 0) {
      log::error(log::kTray, "could not export the status item: {}", error->message);
      g_error_free(error);
    }
    name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_acquired, on_name_lost, this, nullptr);
    watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    on_watcher_appeared, on_watcher_vanished, this, nullptr);
    // The filter may still run after its removal: it holds its own share of the props.
    filter_ = g_dbus_connection_add_filter(bus_, answer_property_reads, new std::shared_ptr<SniProps>(props_),
                                           [](gpointer d) { delete static_cast<std::shared_ptr<SniProps>*>(d); });
  }

  ~SniObject() {
    g_dbus_connection_remove_filter(bus_, filter_);
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
    if (name_owner_ != 0) g_bus_unown_name(name_owner_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_object_unref(bus_);
  }

  const std::string& bus_name() const { return bus_name_; }

  // Under the StatusNotifierItem's lock.
  void set_pixmaps(const Pixmaps& pixmaps) {
    if (!props_->set_pixmaps(pixmaps)) return;
    emit("NewIcon");
    // Hosts draw the attention picture only in that state (NewStatus makes them fetch it);
    // otherwise every new picture would have it fetched too.
    if (props_->attention) emit("NewAttentionIcon");
  }

  void set_attention(bool attention) {
    if (props_->set_attention(attention)) emit("NewStatus", g_variant_new("(s)", props_->status()));
  }

  void set_label(const std::string& label, const std::string& guide) {
    if (props_->set_label(label, guide)) {
      emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), guide.c_str()));
    }
  }

  void set_tooltip(const std::string& title, const std::string& text) {
    if (props_->set_tooltip(title, text)) emit("NewToolTip");
  }

 private:
  // Whether GDBus's worker thread answers the host's reads: only once the host has read the
  // picture since the item registered, as that first read is an event of the main loop.
  void answer_in_worker(bool yes) {
    std::lock_guard lock(props_->m);
    props_->in_worker = yes;
  }

  void emit(const char* signal, GVariant* params = nullptr) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal,
                                       params, &error)) {
      log::warn(log::kTray, "could not signal {}: {}", signal, error->message);
      g_error_free(error);
    }
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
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

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                   GError** error, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
    if (g_strcmp0(property, "IconPixmap") == 0 && self->registered_ && !self->shown_) {
      self->shown_ = true;
      self->answer_in_worker(true);
    }
    GVariant* v = nullptr;
    {
      std::lock_guard lock(self->props_->m);
      if (const auto value = property_value(*self->props_, property)) v = to_variant(*value, *self->props_->argb);
    }
    if (v == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return v;
  }

  static void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
    self->name_acquired_ = true;
    self->register_with_watcher();
  }

  // The item is registered by its path, so hosts still find it without the name; the name
  // only tells people which process it is.
  static void on_name_lost(GDBusConnection* bus, const char* name, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
    if (bus == nullptr) return;  // the connection closed; the bus watch says more
    if (!self->name_loss_logged_) log::warn(log::kTray, "the status item could not have the bus name {}", name);
    self->name_loss_logged_ = true;
    self->name_acquired_ = false;
    self->register_with_watcher_anyway();
  }

  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }

  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniObject*>(data);
    self->watcher_present_ = false;
    self->registered_ = false;
    self->shown_ = false;
    self->answer_in_worker(false);
  }

  void register_with_watcher() {
    if (!name_acquired_ || !watcher_present_) return;
    register_with_watcher_anyway();
  }

  // By path: the watcher takes the caller's unique name with it. Registered by its bus
  // name, the item was looked up by that name while it settled, and GNOME's extension
  // then refused it ("Argument two may not be null") in about one launch in three.
  void register_with_watcher_anyway() {
    if (!watcher_present_) return;
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                           on_registered, this);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      static_cast<SniObject*>(data)->registered_ = true;
      return;
    }
    // Cancelled means the object is being destroyed: `data` is no longer valid.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      log::error(log::kTray, "the tray refused the status item: {}", error->message);
    }
    g_error_free(error);
  }

  GDBusConnection* bus_;
  const std::shared_ptr<SniProps> props_;
  const std::string bus_name_;
  Events events_;
  GCancellable* cancellable_;
  guint registration_ = 0;
  guint filter_ = 0;
  guint name_owner_ = 0;
  guint watcher_watch_ = 0;
  bool name_acquired_ = false;
  bool name_loss_logged_ = false;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool shown_ = false;  // the host read the picture since the item registered
};

// A tile: its own connection to the session bus, so that closing it takes the tile off
// the panel.
struct StatusNotifierItem::Tile {
  std::unique_ptr<TimeTile> item;
  bool advanced = false;  // the next tile has been let register
};

StatusNotifierItem::StatusNotifierItem(Clock& clock, GDBusConnection* bus, StatusItemEvents events)
    : clock_(clock),
      bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      events_(std::move(events)),
      cancellable_(g_cancellable_new()) {
  menu_ = std::make_unique<DbusMenu>(kMenuPath, [this](const std::string& id) {
    if (id == kOpenPopoverId) {
      if (events_.open_popover) events_.open_popover();
    } else if (events_.menu) {
      events_.menu(id);
    }
  });
  set_menu({});
  argb_ = std::make_shared<ArgbPixmaps>();
  SniObject::Events item_events{events_.activate, events_.other_click};
  item_ = std::make_unique<SniObject>(bus_, "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1",
                                      "tq-tray", "Tessaro Dorvik", std::move(item_events), argb_);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  host_ = identify_panel_host("", desktop ? desktop : "");
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  {
    std::lock_guard lock(m_);
    drop_tiles();
  }
  if (xfconf_signal_ != 0) g_dbus_connection_signal_unsubscribe(bus_, xfconf_signal_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  item_.reset();
  menu_.reset();
  g_object_unref(bus_);
}

const std::string& StatusNotifierItem::bus_name() const { return item_->bus_name(); }

PanelStyle StatusNotifierItem::panel() const {
  std::lock_guard lock(m_);
  PanelStyle style;
  style.shows_label = host_.shows_label;
  style.symbolic = xfce_look_.symbolic;
  // The panel's text colour: Adwaita's light and dark foregrounds.
  style.text_colour = xfce_look_.dark || theme_dark_ ? Rgb{238, 238, 236} : Rgb{46, 52, 54};
  return style;
}

void StatusNotifierItem::watch_xfce_panel() {
  if (xfconf_signal_ == 0) {
    xfconf_signal_ = g_dbus_connection_signal_subscribe(
        bus_, "org.xfce.Xfconf", "org.xfce.Xfconf", nullptr, "/org/xfce/Xfconf", "xfce4-panel",
        G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
          static_cast<StatusNotifierItem*>(data)->read_xfce_panel();
        },
        this, nullptr);
  }
  read_xfce_panel();
}

void StatusNotifierItem::read_xfce_panel() {
  g_dbus_connection_call(bus_, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "GetAllProperties",
                         g_variant_new("(ss)", "xfce4-panel", "/"), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_, on_xfce_panel, this);
}

void StatusNotifierItem::on_xfce_panel(GObject* source, GAsyncResult* result, gpointer data) {
  bool gone = false;
  GVariant* reply = finish_call(source, result, gone);
  if (gone) return;
  auto* self = static_cast<StatusNotifierItem*>(data);
  std::map<std::string, std::string> properties;
  if (reply != nullptr) {
    GVariantIter* it = nullptr;
    g_variant_get(reply, "(a{sv})", &it);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(it, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) properties[key] = g_variant_get_boolean(value) ? "true" : "false";
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) properties[key] = g_variant_get_string(value, nullptr);
    }
    g_variant_iter_free(it);
    g_variant_unref(reply);
  }
  const XfcePanelLook look = xfce_panel_look(properties);
  const bool theme_dark = LinuxAppearance().is_dark();
  {
    std::lock_guard lock(self->m_);
    if (look == self->xfce_look_ && theme_dark == self->theme_dark_) return;
    self->xfce_look_ = look;
    self->theme_dark_ = theme_dark;
  }
  log::info(log::kTray, "the panel asks for {} icons", look.symbolic ? "symbolic" : "coloured");
  if (self->events_.panel_changed) self->events_.panel_changed();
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
  {
    std::lock_guard lock(m_);
    show(view);
    set_tiles(view.time_tiles);
  }
  if (view.menu) set_menu(*view.menu);
}

bool StatusNotifierItem::update_time(const StatusItemView& view) {
  std::lock_guard lock(m_);
  if (view.time_tiles.size() != tiles_.size()) return false;
  show(view);
  set_tiles(view.time_tiles);  // the same row: only its pictures change
  return true;
}

void StatusNotifierItem::show(const StatusItemView& view) {
  item_->set_pixmaps(view.icon);
  item_->set_attention(view.icon_state == "attention");
  // A host that draws no label is not told of one: it would fetch it every second.
  const bool label = view.title && host_.shows_label;
  item_->set_label(label ? *view.title : "", label ? view.title_guide : "");
  std::tie(tooltip_title_, tooltip_text_) = status_tooltip(view.title, view.tooltip);
  item_->set_tooltip(tooltip_title_, tooltip_text_);
}

void StatusNotifierItem::set_tiles(const std::vector<Pixmaps>& pictures) {
  if (pictures.size() == tiles_.size()) {
    row_ = pictures;
    for (size_t i = 0; i < tiles_.size(); ++i) {
      tiles_[i]->item->set_pixmaps(pictures[i]);
      tiles_[i]->item->set_tooltip(tooltip_title_, tooltip_text_);
    }
    return;
  }
  // Another number of fields: the row is laid out afresh, in order.
  row_ = pictures;
  lay_out_row();
}

void StatusNotifierItem::lay_out_row() {
  drop_tiles();
  const std::string menu_owner = g_dbus_connection_get_unique_name(bus_);
  for (size_t i = 0; i < row_.size(); ++i) {
    auto tile = std::make_unique<Tile>();
    Tile* raw = tile.get();
    TimeTile::Events events{events_.activate,
                            [this, raw] {
                              std::lock_guard lock(m_);
                              if (raw->advanced) return;
                              raw->advanced = true;
                              register_next_tile();
                            },
                            // A tile that lost its connection comes back on its own, but
                            // registered last; the row is registered again in order.
                            [this] {
                              std::lock_guard lock(m_);
                              lay_out_row();
                            }};
    // Hosts that sort their items sort by title (KDE Plasma), or by an ordering index;
    // both follow the row, after the item's own "Tessaro Dorvik".
    const std::string n = std::to_string(i + 1);
    TimeTile::Names names{"org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(next_name_++),
                          menu_owner, "tq-tray-time-" + n, "Tessaro Dorvik time " + n, uint32_t(i + 1)};
    // A tile connects on its own thread, and again on a back-off when it cannot: the row is
    // never short, and the main thread never waits for the bus.
    tile->item = std::make_unique<TimeTile>(clock_, std::move(names), std::move(events), argb_);
    tile->item->set_pixmaps(row_[i]);
    tile->item->set_tooltip(tooltip_title_, tooltip_text_);
    tiles_.push_back(std::move(tile));
  }
  register_next_tile();
}

void StatusNotifierItem::register_next_tile() {
  if (next_tile_timer_ != 0) {
    g_source_remove(next_tile_timer_);
    next_tile_timer_ = 0;
  }
  if (tiles_registered_ >= tiles_.size()) return;
  const size_t k = tiles_registered_++;
  Tile& tile = *tiles_[host_.newest_first ? tiles_.size() - 1 - k : k];
  tile.item->allow_registration();
  // A host that never reads the picture must not hold up the rest of the row.
  next_tile_timer_ = g_timeout_add(kTileReadWaitMs, [](gpointer data) -> gboolean {
    auto* self = static_cast<StatusNotifierItem*>(data);
    std::lock_guard lock(self->m_);
    self->next_tile_timer_ = 0;
    self->register_next_tile();
    return G_SOURCE_REMOVE;
  }, this);
}

void StatusNotifierItem::drop_tiles() {
  if (next_tile_timer_ != 0) {
    g_source_remove(next_tile_timer_);
    next_tile_timer_ = 0;
  }
  tiles_.clear();
  tiles_registered_ = 0;
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  g_dbus_connection_call(self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_, on_watcher_pid, self);
}

void StatusNotifierItem::on_watcher_pid(GObject* source, GAsyncResult* result, gpointer data) {
  bool gone = false;
  GVariant* reply = finish_call(source, result, gone);
  if (gone) return;
  if (reply == nullptr) {
    reply = g_variant_new("(u)", 0u);
    g_variant_ref_sink(reply);
  }
  auto* self = static_cast<StatusNotifierItem*>(data);
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string process = pid != 0 ? process_name(pid) : "";
  const PanelHost host = identify_panel_host(process, desktop ? desktop : "");
  log::info(log::kTray, "status item hosted by {} ({}): the time shows {}", host.name,
            process.empty() ? "process unknown" : process, host.shows_label ? "as its label" : "as tiles beside it");
  {
    std::lock_guard lock(self->m_);
    self->host_ = host;
    // A new host lays out the row afresh.
    self->drop_tiles();
    if (host.name != "XFCE") self->xfce_look_ = {};
  }
  if (host.name == "XFCE") self->watch_xfce_panel();
  if (self->events_.panel_changed) self->events_.panel_changed();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  {
    std::lock_guard lock(self->m_);
    self->drop_tiles();
  }
  if (!self->absence_logged_) {
    log::warn(log::kTray, "no StatusNotifierWatcher on the session bus: the status item shows once a tray starts");
    self->absence_logged_ = true;
  }
}

}  // namespace tq
