#include "backend/linux/status_item_client.h"

#include "backend/linux/session_support.h"

namespace tq::session {
namespace {

Entry parse_entry(GVariant* node) {
  Entry e;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &e.id, &props, &children);
  const char* s = nullptr;
  if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
  if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
  if (g_variant_lookup(props, "children-display", "&s", &s)) e.submenu = std::string(s) == "submenu";
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    e.children.push_back(parse_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return e;
}

}  // namespace

GVariant* property(const std::string& service, const std::string& name) {
  GVariant* reply = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemIface.c_str(), name.c_str()));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string string_property(const std::string& service, const std::string& name) {
  GVariant* v = property(service, name);
  if (v == nullptr) return "(missing)";
  std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(v, nullptr)
                      : g_variant_print(v, TRUE);
  g_variant_unref(v);
  return s;
}

std::map<std::string, std::string> all_properties(const std::string& service) {
  std::map<std::string, std::string> out;
  GVariant* reply = call(service, kItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kItemIface.c_str()));
  if (reply == nullptr) return out;
  GVariantIter* it = nullptr;
  g_variant_get(reply, "(a{sv})", &it);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(it, "{&sv}", &key, &value)) {
    gchar* printed = g_variant_print(value, TRUE);
    out[key] = printed;
    g_free(printed);
    g_variant_unref(value);
  }
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return out;
}

Pixmap icon_pixmap(const std::string& service) {
  Pixmap p;
  GVariant* v = property(service, "IconPixmap");
  if (v == nullptr || g_variant_n_children(v) == 0) return p;
  p.sizes = g_variant_n_children(v);
  GVariant* first = g_variant_get_child_value(v, 0);
  GVariant* data = nullptr;
  g_variant_get(first, "(ii@ay)", &p.width, &p.height, &data);
  gsize n = 0;
  const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
  p.bytes = n;
  p.argb.assign(bytes, bytes + n);
  const size_t centre = (static_cast<size_t>(p.height / 2) * p.width + p.width / 2) * 4;
  if (centre + 3 < n) p.centre = {bytes[centre], bytes[centre + 1], bytes[centre + 2], bytes[centre + 3]};
  g_variant_unref(data);
  g_variant_unref(first);
  g_variant_unref(v);
  return p;
}

std::pair<std::string, std::string> tooltip(const std::string& service) {
  GVariant* v = property(service, "ToolTip");
  if (v == nullptr) return {"(missing)", ""};
  const char *icon = nullptr, *title = nullptr, *text = nullptr;
  GVariant* pixmaps = nullptr;
  g_variant_get(v, "(&s@a(iiay)&s&s)", &icon, &pixmaps, &title, &text);
  std::pair<std::string, std::string> out{title, text};
  g_variant_unref(pixmaps);
  g_variant_unref(v);
  return out;
}


Entry menu_layout(const std::string& service) {
  const char* no_props[] = {nullptr};
  GVariant* reply =
      call(service, kMenuPath, kMenuIface, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_props));
  if (reply == nullptr) return {};
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  Entry e = parse_entry(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return e;
}

const Entry* find_label(const Entry& menu, const std::string& label) {
  for (const Entry& e : menu.children) {
    if (e.label == label) return &e;
    if (const Entry* inner = find_label(e, label)) return inner;
  }
  return nullptr;
}

const Entry* find_containing(const Entry& menu, const std::string& text) {
  for (const Entry& e : menu.children) {
    if (e.label.find(text) != std::string::npos) return &e;
    if (const Entry* inner = find_containing(e, text)) return inner;
  }
  return nullptr;
}

bool click(const std::string& service, const Entry& menu, const std::string& label) {
  const Entry* e = find_label(menu, label);
  if (e == nullptr) return false;
  GVariant* reply = call(service, kMenuPath, kMenuIface, "Event",
                         g_variant_new("(isvu)", e->id, "clicked", g_variant_new_int32(0), guint32(0)));
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool activate(const std::string& service, int x, int y) {
  GVariant* reply = call(service, kItemPath, kItemIface, "Activate", g_variant_new("(ii)", x, y));
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace tq::session
