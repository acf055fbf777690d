#include "state/settings.h"

#include <array>

#include "util/atomic_file.h"

namespace tq {
namespace {

constexpr std::array<std::string_view, 8> kKeys = {
    "device_id",        "email",          "autostart",
    "autostart_initialized", "menu_bar_seconds", "menu_bar_seconds_v2",
    "show_zero_when_stopped", "resume_entry_after_restart"};

bool read_text(const nlohmann::json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_bool(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

std::optional<Settings> parse_strict(std::string_view text) {
  // A known key that occurs twice makes the file unusable; nlohmann itself keeps the last.
  std::array<int, kKeys.size()> seen{};
  bool duplicate = false;
  auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (size_t i = 0; i < kKeys.size(); ++i)
        if (key == kKeys[i] && ++seen[i] > 1) duplicate = true;
    }
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), on_event, false);
  if (j.is_discarded() || !j.is_object() || duplicate) return std::nullopt;

  Settings s;  // table defaults for missing keys
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    const nlohmann::json& v = it.value();
    bool ok = true;
    if (k == "device_id") ok = read_text(v, s.device_id);
    else if (k == "email") ok = read_text(v, s.email);
    else if (k == "autostart") ok = read_bool(v, s.autostart);
    else if (k == "autostart_initialized") ok = read_bool(v, s.autostart_initialized);
    else if (k == "menu_bar_seconds") ok = read_bool(v, s.menu_bar_seconds);
    else if (k == "menu_bar_seconds_v2") ok = read_bool(v, s.menu_bar_seconds_v2);
    else if (k == "show_zero_when_stopped") ok = read_bool(v, s.show_zero_when_stopped);
    else if (k == "resume_entry_after_restart") ok = read_text(v, s.resume_entry_after_restart);
    if (!ok) return std::nullopt;
  }
  return s;
}

}  // namespace

Settings Settings::no_file_defaults() {
  Settings s;
  s.menu_bar_seconds_v2 = true;
  return s;
}

ojson to_json(const Settings& s) {
  ojson j;
  j["device_id"] = text_or_null(s.device_id);
  j["email"] = text_or_null(s.email);
  j["autostart"] = s.autostart;
  j["autostart_initialized"] = s.autostart_initialized;
  j["menu_bar_seconds"] = s.menu_bar_seconds;
  j["menu_bar_seconds_v2"] = s.menu_bar_seconds_v2;
  j["show_zero_when_stopped"] = s.show_zero_when_stopped;
  j["resume_entry_after_restart"] = text_or_null(s.resume_entry_after_restart);
  return j;
}

std::string serialize_settings(const Settings& s) {
  return to_json(s).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Settings parse_settings(std::string_view text) {
  std::optional<Settings> parsed = parse_strict(text);
  if (!parsed) return Settings::no_file_defaults();
  Settings s = *parsed;
  // Files written before the seconds preference defaulted to on get it turned on once.
  if (!s.menu_bar_seconds_v2) {
    s.menu_bar_seconds = true;
    s.menu_bar_seconds_v2 = true;
  }
  return s;
}

Settings load_settings(const std::filesystem::path& path) {
  const std::optional<std::string> text = read_file(path);
  if (!text) return Settings::no_file_defaults();
  return parse_settings(*text);
}

bool save_settings(const Settings& s, const std::filesystem::path& path) {
  return replace_file_atomically(path, serialize_settings(s));
}

}  // namespace tq
