#include "backend/linux/linux_appearance.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tq {

bool desktop_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme) {
  if (color_scheme == "prefer-dark") return true;
  if (color_scheme == "prefer-light") return false;
  // "default" (or no such key): the theme decides, by the usual "-dark" naming.
  std::string theme(gtk_theme);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return theme.find("dark") != std::string::npos;
}

namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";

std::string read_string(GSettings* settings, GSettingsSchema* schema, const char* key) {
  if (!g_settings_schema_has_key(schema, key)) return "";
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// The interface settings, or nothing without their schema (g_settings_new() aborts the
// process on a missing one, so it is looked up first).
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  g_settings_schema_unref(schema);
  return settings;
}

bool read_dark(GSettings* settings) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  const bool dark =
      desktop_prefers_dark(read_string(settings, schema, "color-scheme"), read_string(settings, schema, "gtk-theme"));
  g_settings_schema_unref(schema);
  return dark;
}

}  // namespace

LinuxAppearance::~LinuxAppearance() {
  if (settings_ != nullptr) {
    g_signal_handlers_disconnect_by_data(settings_, this);
    g_object_unref(settings_);
  }
}

bool LinuxAppearance::is_dark() {
  if (watching_.load()) return dark_.load();
  GSettings* settings = interface_settings();
  if (!settings) return false;
  const bool dark = read_dark(settings);
  g_object_unref(settings);
  return dark;
}

void LinuxAppearance::watch(std::function<void()> changed) {
  GSettings* settings = interface_settings();
  if (!settings) return;
  settings_ = settings;
  changed_ = std::move(changed);
  // Read through this object before connecting: GSettings signals only keys it has read.
  dark_.store(read_dark(settings));
  watching_.store(true);
  g_signal_connect(settings, "changed", G_CALLBACK(+[](GSettings* s, const char* key, gpointer data) {
                     auto* self = static_cast<LinuxAppearance*>(data);
                     const std::string_view k = key != nullptr ? key : "";
                     if (k != "color-scheme" && k != "gtk-theme") return;
                     const bool dark = read_dark(s);
                     if (self->dark_.exchange(dark) == dark) return;
                     if (self->changed_) self->changed_();
                   }),
                   this);
}

}  // namespace tq
