#pragma once
// The user's preferences and sign-in leftovers, kept in settings.json.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"

namespace tq {

struct Settings {
  std::optional<std::string> device_id;
  std::optional<std::string> email;
  bool autostart = true;
  bool autostart_initialized = false;
  bool menu_bar_seconds = true;
  bool menu_bar_seconds_v2 = false;
  bool show_zero_when_stopped = false;
  std::optional<std::string> resume_entry_after_restart;

  // The record used when there is no usable file at all.
  static Settings no_file_defaults();
  bool operator==(const Settings&) const = default;
};

// Keys in file (and snapshot) order.
ojson to_json(const Settings& s);
// The file's bytes: two-space pretty print, the keys in order, null for absent texts.
std::string serialize_settings(const Settings& s);
// Any subset of the keys in any order; a duplicate key, a mistyped value, anything but
// whitespace after the object, or text that is not a JSON object yields the no-file
// defaults. Applies the seconds migration in memory.
Settings parse_settings(std::string_view text);
// Never fails: a missing or unreadable file yields the no-file defaults.
Settings load_settings(const std::filesystem::path& path);
// Replaces the file atomically; failures are ignored (false), the caller's record stays.
bool save_settings(const Settings& s, const std::filesystem::path& path);

}  // namespace tq
