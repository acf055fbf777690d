#pragma once
// The text the panel shows for the status item, and its fields for hosts that draw every
// item in a square.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/snapshot.h"

namespace tq {

// Seconds the running entry has run, in server time: floor((now + offset - start) / 1000).
int64_t elapsed_seconds(const RunningInfo& running, int64_t now_ms, int64_t server_offset_ms);

// While a timer runs, its elapsed time; signed in with none running (ready), today's
// total; otherwise nothing (the icon alone). HH:MM:SS (each field two digits) with "Show
// seconds" on, else H:MM. ("Show 0:00 when stopped" matters only where no text can be
// drawn at all, which the panel's label and the tiles never are.)
std::optional<std::string> panel_text(const Snapshot& s, int64_t now_ms);
// The widest text of the form panel_text gives for `s`, so that a host sizes the label
// once rather than at every new digit.
std::string panel_text_guide(const Snapshot& s);
// The text cut before each colon: "1:07:42" gives "1", ":07", ":42".
std::vector<std::string> time_fields(std::string_view text);

}  // namespace tq
