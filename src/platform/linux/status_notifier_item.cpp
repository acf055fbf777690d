#include "platform/linux/status_notifier_item.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/linux/dbus_wire.h"
#include "platform/linux/linux_appearance.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/status_item_text.h"
#include "util/log.h"
#include "util/thread_name.h"

namespace tq {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kOpenPopoverId = "\x01open-popover";  // never a portable id
constexpr guint kTileReadWaitMs = 1000;  // how long a tile waits for the host to read the one before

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

// The pictures the items showed lately, converted to the protocol's ARGB. The seconds tile
// comes round every minute and its pictures are kept (PanelPictures), so each is converted
// once, not every time a host reads it. Safe from any thread.
class ArgbPixmaps {
 public:
  // A new reference to the GVariant form of `pixmaps` (a(iiay)), for GDBus.
  GVariant* get(const Pixmaps& pixmaps) {
    if (!pixmaps || pixmaps->empty()) return g_variant_ref_sink(empty_pixmaps());
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Argb& image : *converted(pixmaps)) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.bytes.data(), image.bytes.size(), 1);
      g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
    }
    return g_variant_ref_sink(g_variant_builder_end(&builder));
  }

  // The same written into a message body, for the tiles' own connections.
  void write(WireBody& body, const Pixmaps& pixmaps) {
    const WireBody::Array array = body.begin_array(8);
    if (pixmaps && !pixmaps->empty()) {
      const Converted argb = converted(pixmaps);
      size_t size = 0;
      for (const Argb& image : *argb) size += image.bytes.size() + 16;
      body.reserve(size + 1024);  // grown once, with room for the rest of a GetAll
      for (const Argb& image : *argb) {
        body.align(8);
        body.i32(image.width);
        body.i32(image.height);
        body.u32(static_cast<uint32_t>(image.bytes.size()));
        body.raw(image.bytes.data(), image.bytes.size());
      }
    }
    body.end_array(array);
  }

 private:
  struct Argb {
    int32_t width, height;
    std::vector<uint8_t> bytes;
  };
  using Converted = std::shared_ptr<const std::vector<Argb>>;

  Converted converted(const Pixmaps& pixmaps) {
    std::lock_guard lock(m_);
    for (auto& [kept, argb] : kept_) {
      if (kept == pixmaps) return argb;
    }
    if (kept_.size() == kCapacity) kept_.pop_front();
    auto argb = std::make_shared<std::vector<Argb>>();
    for (const RgbaImage& image : *pixmaps) argb->push_back({image.width, image.height, to_network_argb(image)});
    kept_.emplace_back(pixmaps, argb);
    return argb;
  }

  // A minute of fields, the hours and the artwork in one colouring (about 27 KB each); after
  // a change of colours the old ones go first.
  static constexpr size_t kCapacity = 72;
  std::mutex m_;
  std::deque<std::pair<Pixmaps, Converted>> kept_;  // under m_
};

namespace {

// What an item shows to hosts. Written under `m` by the setters, which run under the
// StatusNotifierItem's lock (the one writer, so they compare without `m`). Read by whichever
// thread answers the host: the main item's reads are answered on GDBus's worker thread once
// the host has read its picture (each read through the main loop woke two threads more), a
// tile's on its own reader thread.
struct SniProps {
  SniProps(std::string id, bool with_menu, std::shared_ptr<ArgbPixmaps> argb)
      : id(std::move(id)), with_menu(with_menu), argb(std::move(argb)) {}
  const std::string id;
  const bool with_menu;
  const std::shared_ptr<ArgbPixmaps> argb;
  std::mutex m;
  bool in_worker = false;  // under m
  Pixmaps pixmaps;         // under m, as the rest
  bool attention = false;
  std::string label, guide;
  std::string tip_title = "Tessaro Dorvik", tip_text;

  const char* status() const { return attention ? "NeedsAttention" : "Active"; }

  // Each stores a changed value and says whether it changed.
  bool set_pixmaps(const Pixmaps& p) {
    if (p == pixmaps) return false;
    std::lock_guard lock(m);
    pixmaps = p;
    return true;
  }
  bool set_attention(bool a) {
    if (a == attention) return false;
    std::lock_guard lock(m);
    attention = a;
    return true;
  }
  bool set_label(const std::string& l, const std::string& g) {
    if (l == label && g == guide) return false;
    std::lock_guard lock(m);
    label = l;
    guide = g;
    return true;
  }
  bool set_tooltip(const std::string& title, const std::string& text) {
    if (title == tip_title && text == tip_text) return false;
    std::lock_guard lock(m);
    tip_title = title;
    tip_text = text;
    return true;
  }
};

// One property's value, before it takes its GVariant or its wire form.
struct PropertyValue {
  char type = 0;              // s, o, i, u, b; 'p' pictures, a(iiay); 't' the tooltip, (sa(iiay)ss)
  std::string_view text{};    // s, o; the tooltip's title
  std::string_view text2{};   // the tooltip's text
  int64_t number = 0;         // i, u, b
  const Pixmaps* pixmaps = nullptr;  // p; null for none
};

// The value of `p`; nothing for no such property. It points into `props`.
// REQUIRES: props.m held while it is used.
std::optional<PropertyValue> property_value(const SniProps& props, std::string_view p) {
  const auto text = [](std::string_view t) { return PropertyValue{.type = 's', .text = t}; };
  if (p == "Category") return text("ApplicationStatus");
  if (p == "Id") return text(props.id);
  if (p == "Title") return text("Tessaro Dorvik");
  if (p == "Status") return text(props.status());
  if (p == "WindowId") return PropertyValue{.type = 'i'};
  if (p == "IconPixmap") return PropertyValue{.type = 'p', .pixmaps = &props.pixmaps};
  // Hosts draw it only while the status asks for attention. Hosts read every property
  // at each NewIcon (GetAll), so outside that state it stays empty rather than doubling
  // what the seconds tile sends every second.
  if (p == "AttentionIconPixmap") return PropertyValue{.type = 'p', .pixmaps = props.attention ? &props.pixmaps : nullptr};
  if (p == "OverlayIconPixmap") return PropertyValue{.type = 'p'};
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
      p == "IconThemePath") {
    return text("");
  }
  if (p == "ToolTip") return PropertyValue{.type = 't', .text = props.tip_title, .text2 = props.tip_text};
  if (p == "ItemIsMenu") return PropertyValue{.type = 'b'};
  // "/" is the protocol's "no menu": a host then sends ContextMenu instead.
  if (p == "Menu") return PropertyValue{.type = 'o', .text = props.with_menu ? StatusNotifierItem::kMenuPath : "/"};
  if (p == "XAyatanaLabel") return text(props.label);
  if (p == "XAyatanaLabelGuide") return text(props.guide);
  if (p == "XAyatanaOrderingIndex") return PropertyValue{.type = 'u'};
  return std::nullopt;
}

// A new reference to the GVariant form of `v`.
GVariant* to_variant(const PropertyValue& v, ArgbPixmaps& argb) {
  const std::string text(v.text);
  switch (v.type) {
    case 'o': return g_variant_ref_sink(g_variant_new_object_path(text.c_str()));
    case 'i': return g_variant_ref_sink(g_variant_new_int32(static_cast<int32_t>(v.number)));
    case 'u': return g_variant_ref_sink(g_variant_new_uint32(static_cast<uint32_t>(v.number)));
    case 'b': return g_variant_ref_sink(g_variant_new_boolean(v.number != 0));
    case 'p': return argb.get(v.pixmaps != nullptr ? *v.pixmaps : Pixmaps());
    case 't':
      return g_variant_ref_sink(
          g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), text.c_str(), std::string(v.text2).c_str()));
    default: return g_variant_ref_sink(g_variant_new_string(text.c_str()));
  }
}

// `v` as a variant in wire form: its signature, then its value.
void write_variant(WireBody& body, const PropertyValue& v, ArgbPixmaps& argb) {
  switch (v.type) {
    case 'p':
      body.signature("a(iiay)");
      argb.write(body, v.pixmaps != nullptr ? *v.pixmaps : Pixmaps());
      return;
    case 't':
      body.signature("(sa(iiay)ss)");
      body.align(8);
      body.string("");
      argb.write(body, Pixmaps());
      body.string(v.text);
      body.string(v.text2);
      return;
    case 'i': case 'u': case 'b':
      body.signature(std::string_view(&v.type, 1));
      body.u32(static_cast<uint32_t>(v.number));
      return;
    default:  // s, o
      body.signature(std::string_view(&v.type, 1));
      body.string(v.text);
      return;
  }
}

const GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

// A Get or GetAll of org.freedesktop.DBus.Properties, its arguments as sent.
struct PropertyRead {
  bool valid = false;  // one of the two, with the arguments it takes
  bool get_all = false;
  std::string_view interface;
  std::string_view name;  // Get's
};

// The views point where the call's do.
PropertyRead property_read(const WireCall& call) {
  PropertyRead read;
  if (call.member == "GetAll" && call.signature == "s") {
    read.interface = call.strings[0];
    read.valid = read.get_all = true;
  } else if (call.member == "Get" && call.signature == "ss") {
    read.interface = call.strings[0];
    read.name = call.strings[1];
    read.valid = true;
  }
  return read;
}

// Calls `f(name, value)` for each readable property of the item's interface, in its order.
// REQUIRES: props.m held.
template <class F>
void each_property(const SniProps& props, F&& f) {
  for (GDBusPropertyInfo** p = item_interface()->properties; *p != nullptr; ++p) {
    if (((*p)->flags & G_DBUS_PROPERTY_INFO_FLAGS_READABLE) == 0) continue;
    if (const auto v = property_value(props, (*p)->name)) f((*p)->name, *v);
  }
}

// The body of the reply to `read` on the item's interface; null for no such property.
// REQUIRES: props.m held.
GVariant* property_reply(const SniProps& props, const PropertyRead& read) {
  if (read.get_all) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    each_property(props, [&](const char* name, const PropertyValue& v) {
      GVariant* value = to_variant(v, *props.argb);
      g_variant_builder_add(&all, "{sv}", name, value);
      g_variant_unref(value);
    });
    return g_variant_new("(a{sv})", &all);
  }
  const auto v = property_value(props, read.name);
  if (!v) return nullptr;
  GVariant* value = to_variant(*v, *props.argb);
  GVariant* body = g_variant_new("(v)", value);
  g_variant_unref(value);
  return body;
}

// The same in wire form, for the tiles' own connections, written straight from the props:
// built as GVariants first, the seconds tile's answer cost more than the rest of its second.
// False for no such property. REQUIRES: props.m held.
bool write_property_reply(const SniProps& props, const PropertyRead& read, WireBody& body) {
  if (!read.get_all) {
    const auto v = property_value(props, read.name);
    if (v) write_variant(body, *v, *props.argb);
    return v.has_value();
  }
  const WireBody::Array all = body.begin_array(8);
  each_property(props, [&](const char* name, const PropertyValue& v) {
    body.align(8);
    body.string(name);
    write_variant(body, v, *props.argb);
  });
  body.end_array(all);
  return true;
}

// GDBus's worker thread: answers Get and GetAll of the item's interface on the item's
// path, once the item may be read there; everything else goes on to the main loop.
GDBusMessage* answer_property_reads(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), StatusNotifierItem::kObjectPath) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.DBus.Properties") != 0) {
    return message;
  }
  const PropertyRead read = property_read(wire_call_of(message));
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

  SniObject(GDBusConnection* bus, std::string bus_name, std::string id, bool with_menu, Events events,
            std::shared_ptr<ArgbPixmaps> argb)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
        props_(std::make_shared<SniProps>(std::move(id), with_menu, std::move(argb))),
        bus_name_(std::move(bus_name)),
        events_(std::move(events)),
        cancellable_(g_cancellable_new()) {
    static const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};
    GError* error = nullptr;
    registration_ = g_dbus_connection_register_object(
        bus_, StatusNotifierItem::kObjectPath, const_cast<GDBusInterfaceInfo*>(item_interface()), &kVTable, this,
        nullptr, &error);
    if (registration_ == 0) {
      log::error(log::kTray, "could not export the status item: {}", error->message);
      g_error_free(error);
    }
    name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               on_name_acquired, nullptr, this, nullptr);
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
    if (!g_dbus_connection_emit_signal(bus_, nullptr, StatusNotifierItem::kObjectPath, kItemInterface, signal,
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
    g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           cancellable_, on_registered, this);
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
  bool watcher_present_ = false;
  bool registered_ = false;
  bool shown_ = false;  // the host read the picture since the item registered
};

// A time tile on a DbusWire of its own: the thread that draws a new picture signals it
// straight onto the socket, and the tile's reader thread answers the host's reads, so a
// second's redraw wakes no GDBus worker and no main loop. Clicks and the host's first read
// of the picture are handed to the main thread.
class WireTile {
 public:
  struct Events {
    std::function<void(int, int)> click;
    std::function<void()> shown;  // the host read the picture once registration was asked
  };

  // Null (and logged by the caller) when the bus cannot be reached.
  static std::unique_ptr<WireTile> connect(std::string bus_name, Events events,
                                           std::shared_ptr<ArgbPixmaps> argb, std::string* error) {
    auto wire = DbusWire::connect_session(error);
    if (!wire) return nullptr;
    return std::unique_ptr<WireTile>(
        new WireTile(std::move(wire), std::move(bus_name), std::move(events), std::move(argb)));
  }

  ~WireTile() {
    *alive_ = false;  // main thread, as are the events it guards
    wire_->close();   // the bus drops the name, and the host the tile
    reader_.join();
  }

  // Under the StatusNotifierItem's lock, from the main thread or the one drawing the time.
  void set_pixmaps(const Pixmaps& pixmaps) {
    if (props_->set_pixmaps(pixmaps)) emit("NewIcon");
  }

  void set_tooltip(const std::string& title, const std::string& text) {
    if (props_->set_tooltip(title, text)) emit("NewToolTip");
  }

  // Main thread.
  void allow_registration() {
    GDBusMessage* call =
        g_dbus_message_new_method_call(kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem");
    g_dbus_message_set_body(call, g_variant_new("(s)", bus_name_.c_str()));
    g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_AUTO_START);
    register_serial_ = wire_->send(call);
    g_object_unref(call);
  }

 private:
  WireTile(std::unique_ptr<DbusWire> wire, std::string bus_name, Events events,
           std::shared_ptr<ArgbPixmaps> argb)
      : wire_(std::move(wire)),
        props_(std::make_shared<SniProps>("tq-tray-time", false, std::move(argb))),
        bus_name_(std::move(bus_name)),
        events_(std::move(events)) {
    // Sent before any registration on the same connection, so the bus has given us the
    // name by the time the host looks it up.
    GDBusMessage* call = g_dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName");
    g_dbus_message_set_body(call, g_variant_new("(su)", bus_name_.c_str(), 4u));  // DO_NOT_QUEUE
    name_serial_ = wire_->send(call);
    g_object_unref(call);
    reader_ = std::thread([this] {
      name_this_thread("tray-tile");
      DbusWire::Incoming in;
      while (wire_->read(in)) {
        if (in.call) answer(*in.call);
        else handle(in.message);
      }
    });
  }

  void emit(const char* signal) { wire_->signal(StatusNotifierItem::kObjectPath, kItemInterface, signal); }

  // The reader thread.
  void handle(GDBusMessage* m) {
    switch (g_dbus_message_get_message_type(m)) {
      case G_DBUS_MESSAGE_TYPE_ERROR: {
        const uint32_t serial = g_dbus_message_get_reply_serial(m);
        const char* name = g_dbus_message_get_error_name(m);
        if (serial == name_serial_) {
          log::warn(log::kTray, "the time tile could not have its bus name: {}", name ? name : "");
        } else if (serial == register_serial_.load() && g_strcmp0(name, "org.freedesktop.DBus.Error.ServiceUnknown") != 0) {
          // No watcher is logged by the status item; this is a watcher that said no.
          log::error(log::kTray, "the tray refused the time tile: {}", name ? name : "");
        }
        return;
      }
      default: return;
    }
  }

  void answer(const WireCall& call) {
    if (call.interface == "org.freedesktop.DBus.Peer" && call.member == "Ping") {
      wire_->reply(call, nullptr);
      return;
    }
    if (call.interface == "org.freedesktop.DBus.Introspectable" && call.member == "Introspect") {
      const bool item = call.path == StatusNotifierItem::kObjectPath;
      wire_->reply(call, g_variant_new("(s)", item ? kIntrospection : "<node><node name=\"StatusNotifierItem\"/></node>"));
      return;
    }
    if (call.path != StatusNotifierItem::kObjectPath) {
      wire_->reply_error(call, "org.freedesktop.DBus.Error.UnknownObject", "No such object");
      return;
    }
    if (call.interface == "org.freedesktop.DBus.Properties") {
      answer_property(call);
      return;
    }
    if (!call.interface.empty() && call.interface != kItemInterface) {
      wire_->reply_error(call, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
      return;
    }
    if (call.signature == "ii" &&
        (call.member == "Activate" || call.member == "SecondaryActivate" || call.member == "ContextMenu")) {
      wire_->reply(call, nullptr);
      defer_to_main([alive = alive_, click = events_.click, x = call.ints[0], y = call.ints[1]] {
        if (*alive && click) click(x, y);
      });
      return;
    }
    if (call.member == "Scroll" || call.member == "ProvideXdgActivationToken") {
      wire_->reply(call, nullptr);
      return;
    }
    wire_->reply_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  }

  void answer_property(const WireCall& call) {
    const PropertyRead read = property_read(call);
    if (!read.valid) {
      if (call.member == "Set") {
        wire_->reply_error(call, "org.freedesktop.DBus.Error.PropertyReadOnly", "The item's properties are read-only");
      } else {
        wire_->reply_error(call, "org.freedesktop.DBus.Error.InvalidArgs", "Unexpected arguments");
      }
      return;
    }
    if (read.interface != kItemInterface) {
      if (read.get_all) wire_->reply(call, g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
      else wire_->reply_error(call, "org.freedesktop.DBus.Error.UnknownInterface", "No such interface");
      return;
    }
    WireBody& body = reply_body_;
    body.clear();
    bool known = false;
    {
      std::lock_guard lock(props_->m);
      known = write_property_reply(*props_, read, body);
    }
    if (!known) {
      wire_->reply_error(call, "org.freedesktop.DBus.Error.UnknownProperty", "No such property");
      return;
    }
    wire_->reply(call, read.get_all ? "a{sv}" : "v", body);
    // A read once we asked the watcher is the host's: its answer may come after the read.
    if ((read.get_all || read.name == "IconPixmap") && register_serial_.load() != 0 && !shown_.exchange(true)) {
      defer_to_main([alive = alive_, shown = events_.shown] {
        if (*alive && shown) shown();
      });
    }
  }

  const std::unique_ptr<DbusWire> wire_;
  const std::shared_ptr<SniProps> props_;
  const std::string bus_name_;
  const Events events_;
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
  uint32_t name_serial_ = 0;
  std::atomic<uint32_t> register_serial_{0};
  std::atomic<bool> shown_{false};
  // The reader's: kept, so that the seconds tile's answer of about 27 KB is not allocated
  // and freed every second.
  WireBody reply_body_;
  std::thread reader_;
};

// A tile: its own connection to the session bus, so that closing it takes the tile off
// the panel.
struct StatusNotifierItem::Tile {
  std::unique_ptr<WireTile> item;
  bool advanced = false;  // the next tile has been let register
};

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, StatusItemEvents events)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), events_(std::move(events)), cancellable_(g_cancellable_new()) {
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
                                      "tq-tray", true, std::move(item_events), argb_);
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
    for (size_t i = 0; i < tiles_.size(); ++i) {
      tiles_[i]->item->set_pixmaps(pictures[i]);
      tiles_[i]->item->set_tooltip(tooltip_title_, tooltip_text_);
    }
    return;
  }
  // Another number of fields: the row is laid out afresh, in order.
  drop_tiles();
  for (const Pixmaps& picture : pictures) {
    auto tile = std::make_unique<Tile>();
    Tile* raw = tile.get();
    WireTile::Events events{events_.activate, [this, raw] {
                              std::lock_guard lock(m_);
                              if (raw->advanced) return;
                              raw->advanced = true;
                              register_next_tile();
                            }};
    std::string error;
    tile->item = WireTile::connect("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                                       std::to_string(next_name_++),
                                   std::move(events), argb_, &error);
    if (!tile->item) {
      log::warn(log::kTray, "could not show the time beside the status item: {}", error);
      break;
    }
    tile->item->set_pixmaps(picture);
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
