#pragma once
// Which of the four state icons the status item shows.

#include <string_view>

#include "state/snapshot.h"

namespace tq {

enum class IconState { kIdle, kRunning, kOffline, kAttention };

// First matching rule: offline; recovery or policy to review; idle time to decide on;
// running without screen permission; running; otherwise idle.
IconState icon_state(const Snapshot& s);
std::string_view icon_state_name(IconState s);  // "idle", "running", "offline", "attention"

}  // namespace tq
