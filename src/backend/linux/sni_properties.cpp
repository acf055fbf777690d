#include "backend/linux/sni_properties.h"

#include "backend/linux/status_item_text.h"

namespace tq {
namespace {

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

// Calls `f(name, value)` for each readable property of the item's interface, in its order.
// REQUIRES: props.m held.
template <class F>
void each_property(const SniProps& props, F&& f) {
  for (GDBusPropertyInfo** p = item_interface()->properties; *p != nullptr; ++p) {
    if (((*p)->flags & G_DBUS_PROPERTY_INFO_FLAGS_READABLE) == 0) continue;
    if (const auto v = property_value(props, (*p)->name)) f((*p)->name, *v);
  }
}

}  // namespace

const GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

GVariant* ArgbPixmaps::get(const Pixmaps& pixmaps) {
  if (!pixmaps || pixmaps->empty()) return g_variant_ref_sink(empty_pixmaps());
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Argb& image : *converted(pixmaps)) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.bytes.data(), image.bytes.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

int ArgbPixmaps::append(sd_bus_message* m, const Pixmaps& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  if (pixmaps && !pixmaps->empty()) {
    for (const Argb& image : *converted(pixmaps)) {
      if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0 ||
          (r = sd_bus_message_append(m, "ii", image.width, image.height)) < 0 ||
          (r = sd_bus_message_append_array(m, 'y', image.bytes.data(), image.bytes.size())) < 0 ||
          (r = sd_bus_message_close_container(m)) < 0) {
        return r;
      }
    }
  }
  return sd_bus_message_close_container(m);
}

ArgbPixmaps::Converted ArgbPixmaps::converted(const Pixmaps& pixmaps) {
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

bool SniProps::set_pixmaps(const Pixmaps& p) {
  if (p == pixmaps) return false;
  std::lock_guard lock(m);
  pixmaps = p;
  return true;
}

bool SniProps::set_attention(bool a) {
  if (a == attention) return false;
  std::lock_guard lock(m);
  attention = a;
  return true;
}

bool SniProps::set_label(const std::string& l, const std::string& g) {
  if (l == label && g == guide) return false;
  std::lock_guard lock(m);
  label = l;
  guide = g;
  return true;
}

bool SniProps::set_tooltip(const std::string& title, const std::string& text) {
  if (title == tip_title && text == tip_text) return false;
  std::lock_guard lock(m);
  tip_title = title;
  tip_text = text;
  return true;
}

std::optional<PropertyValue> property_value(const SniProps& props, std::string_view p) {
  const auto text = [](std::string_view t) { return PropertyValue{.type = 's', .text = t}; };
  if (p == "Category") return text("ApplicationStatus");
  if (p == "Id") return text(props.id);
  if (p == "Title") return text(props.title);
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
  // Every item, the tiles too, answers the menu at this path (a tile passes it on).
  if (p == "Menu") return PropertyValue{.type = 'o', .text = kItemMenuPath};
  if (p == "XAyatanaLabel") return text(props.label);
  if (p == "XAyatanaLabelGuide") return text(props.guide);
  if (p == "XAyatanaOrderingIndex") return PropertyValue{.type = 'u', .number = props.order};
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
const char* value_signature(const PropertyValue& v) {
  switch (v.type) {
    case 'p': return "a(iiay)";
    case 't': return "(sa(iiay)ss)";
    case 'o': return "o";
    case 'i': return "i";
    case 'u': return "u";
    case 'b': return "b";
    default: return "s";
  }
}

int append_value(sd_bus_message* m, const PropertyValue& v, ArgbPixmaps& argb) {
  const std::string text(v.text);
  switch (v.type) {
    case 'p': return argb.append(m, v.pixmaps != nullptr ? *v.pixmaps : Pixmaps());
    case 't': {
      int r = sd_bus_message_open_container(m, 'r', "sa(iiay)ss");
      if (r < 0 || (r = sd_bus_message_append(m, "s", "")) < 0 || (r = argb.append(m, Pixmaps())) < 0) return r;
      const std::string text2(v.text2);
      if ((r = sd_bus_message_append(m, "ss", text.c_str(), text2.c_str())) < 0) return r;
      return sd_bus_message_close_container(m);
    }
    case 'o': return sd_bus_message_append_basic(m, 'o', text.c_str());
    case 'i': {
      const int32_t n = static_cast<int32_t>(v.number);
      return sd_bus_message_append_basic(m, 'i', &n);
    }
    case 'u': {
      const uint32_t n = static_cast<uint32_t>(v.number);
      return sd_bus_message_append_basic(m, 'u', &n);
    }
    case 'b': {
      const int b = v.number != 0;
      return sd_bus_message_append_basic(m, 'b', &b);
    }
    default: return sd_bus_message_append_basic(m, 's', text.c_str());
  }
}

PropertyRead property_read(GDBusMessage* call) {
  PropertyRead read;
  GVariant* body = g_dbus_message_get_body(call);
  const char* member = g_dbus_message_get_member(call);
  if (body == nullptr || member == nullptr) return read;
  if (g_strcmp0(member, "GetAll") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* iface = nullptr;
    g_variant_get(body, "(&s)", &iface);
    read.interface = iface;
    read.valid = read.get_all = true;
  } else if (g_strcmp0(member, "Get") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const char* iface = nullptr;
    const char* name = nullptr;
    g_variant_get(body, "(&s&s)", &iface, &name);
    read.interface = iface;
    read.name = name;
    read.valid = true;
  }
  return read;
}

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

}  // namespace tq
