#pragma once
// What a status-notifier item shows hosts, shared by the main item (GDBus) and the time
// tiles (sd-bus): the properties, their values, and the pictures converted once to the
// protocol's ARGB.

#include <gio/gio.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"

namespace tq {

inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// The item's interface, as GDBus exports it.
const GDBusInterfaceInfo* item_interface();

// The pictures the items showed lately, converted to the protocol's ARGB. The seconds tile
// comes round every minute and its pictures are kept (PanelPictures), so each is converted
// once, not every time a host reads it. Safe from any thread.
class ArgbPixmaps {
 public:
  // A new reference to the GVariant form of `pixmaps` (a(iiay)), for GDBus.
  GVariant* get(const Pixmaps& pixmaps);
  // The same appended to an sd-bus message; a negative errno on failure.
  int append(sd_bus_message* m, const Pixmaps& pixmaps);

 private:
  struct Argb {
    int32_t width, height;
    std::vector<uint8_t> bytes;
  };
  using Converted = std::shared_ptr<const std::vector<Argb>>;
  Converted converted(const Pixmaps& pixmaps);

  // A minute of fields, the hours and the artwork in one colouring (about 27 KB each); after
  // a change of colours the old ones go first.
  static constexpr size_t kCapacity = 72;
  std::mutex m_;
  std::deque<std::pair<Pixmaps, Converted>> kept_;  // under m_
};

// What an item shows to hosts. Written under `m` by the setters, which run under the
// StatusNotifierItem's lock (the one writer, so they compare without `m`). Read by whichever
// thread answers the host: the main item's reads are answered on GDBus's worker thread once
// the host has read its picture, a tile's on its own thread.
struct SniProps {
  // `title`: what hosts sort by and name the item with; `order`: XAyatanaOrderingIndex.
  SniProps(std::string id, std::string title, uint32_t order, std::shared_ptr<ArgbPixmaps> argb)
      : id(std::move(id)), title(std::move(title)), order(order), argb(std::move(argb)) {}
  const std::string id;
  const std::string title;
  const uint32_t order;
  const std::shared_ptr<ArgbPixmaps> argb;
  std::mutex m;
  bool in_worker = false;  // under m
  Pixmaps pixmaps;         // under m, as the rest
  bool attention = false;
  std::string label, guide;
  std::string tip_title = "Tessaro Dorvik", tip_text;

  const char* status() const { return attention ? "NeedsAttention" : "Active"; }

  // Each stores a changed value and says whether it changed.
  bool set_pixmaps(const Pixmaps& p);
  bool set_attention(bool a);
  bool set_label(const std::string& l, const std::string& g);
  bool set_tooltip(const std::string& title, const std::string& text);
};

// One property's value, before it takes its GVariant or its sd-bus form.
struct PropertyValue {
  char type = 0;              // s, o, i, u, b; 'p' pictures, a(iiay); 't' the tooltip, (sa(iiay)ss)
  std::string_view text{};    // s, o; the tooltip's title
  std::string_view text2{};   // the tooltip's text
  int64_t number = 0;         // i, u, b
  const Pixmaps* pixmaps = nullptr;  // p; null for none
};

// The value of `p`; nothing for no such property. It points into `props`.
// REQUIRES: props.m held while it is used.
std::optional<PropertyValue> property_value(const SniProps& props, std::string_view p);

// A new reference to the GVariant form of `v`.
GVariant* to_variant(const PropertyValue& v, ArgbPixmaps& argb);
// `v` appended to an sd-bus message (not wrapped in a variant); a negative errno on failure.
int append_value(sd_bus_message* m, const PropertyValue& v, ArgbPixmaps& argb);
// The D-Bus signature of `v`.
const char* value_signature(const PropertyValue& v);

// A Get or GetAll of org.freedesktop.DBus.Properties, its arguments as sent.
struct PropertyRead {
  bool valid = false;  // one of the two, with the arguments it takes
  bool get_all = false;
  std::string interface;
  std::string name;  // Get's
};
PropertyRead property_read(GDBusMessage* call);

// The body of the reply to `read` on the item's interface; null for no such property.
// REQUIRES: props.m held.
GVariant* property_reply(const SniProps& props, const PropertyRead& read);

}  // namespace tq
