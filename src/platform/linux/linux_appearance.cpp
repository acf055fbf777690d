#include "platform/linux/linux_appearance.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tq {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";

std::string read_string(GSettings* settings, GSettingsSchema* schema, const char* key) {
  if (!g_settings_schema_has_key(schema, key)) return "";
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

}  // namespace

bool desktop_prefers_dark(std::string_view color_scheme, std::string_view gtk_theme) {
  if (color_scheme == "prefer-dark") return true;
  if (color_scheme == "prefer-light") return false;
  // "default" (or no such key): the theme decides, by the usual "-dark" naming.
  std::string theme(gtk_theme);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return theme.find("dark") != std::string::npos;
}

bool LinuxAppearance::is_dark() {
  // g_settings_new() aborts the process on a missing schema, so look the schema up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return false;
  GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
  const std::string scheme = read_string(settings, schema, "color-scheme");
  const std::string theme = read_string(settings, schema, "gtk-theme");
  g_object_unref(settings);
  g_settings_schema_unref(schema);
  return desktop_prefers_dark(scheme, theme);
}

}  // namespace tq
