#include "statusitem/panel_text.h"

#include "util/duration_format.h"

namespace tq {

int64_t elapsed_seconds(const RunningInfo& running, int64_t now_ms, int64_t server_offset_ms) {
  return floor_div(now_ms + server_offset_ms - running.started_at_ms, 1000);
}

std::optional<std::string> panel_text(const Snapshot& s, int64_t now_ms) {
  if (s.running) {
    const int64_t seconds = elapsed_seconds(*s.running, now_ms, s.server_offset_ms);
    return s.settings.menu_bar_seconds ? format_clock(seconds) : format_hours_minutes(seconds);
  }
  if (s.user && s.settings.show_zero_when_stopped) return "0:00";
  return std::nullopt;
}

std::string panel_text_guide(const Snapshot& s) {
  if (!s.running) return "0:00";
  return s.settings.menu_bar_seconds ? "00:00:00" : "00:00";
}

std::vector<std::string> time_fields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      fields.emplace_back(text.substr(start, i - start));
      start = i;
    }
  }
  return fields;
}

}  // namespace tq
