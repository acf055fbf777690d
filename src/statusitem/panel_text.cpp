#include "statusitem/panel_text.h"

#include "util/duration_format.h"

namespace tq {

int64_t elapsed_seconds(const RunningInfo& running, int64_t now_ms, int64_t server_offset_ms) {
  return floor_div(now_ms + server_offset_ms - running.started_at_ms, 1000);
}

std::optional<std::string> panel_text(const Snapshot& s, int64_t now_ms) {
  int64_t seconds = 0;
  if (s.running) seconds = elapsed_seconds(*s.running, now_ms, s.server_offset_ms);
  else if (s.user && s.phase == Phase::kReady) seconds = s.today_seconds;
  else return std::nullopt;
  return s.settings.menu_bar_seconds ? format_clock(seconds) : format_hours_minutes(seconds);
}

std::string panel_text_guide(const Snapshot& s) { return s.settings.menu_bar_seconds ? "00:00:00" : "00:00"; }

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
