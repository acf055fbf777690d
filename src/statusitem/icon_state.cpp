#include "statusitem/icon_state.h"

namespace tq {

IconState icon_state(const Snapshot& s) {
  if (!s.online) return IconState::kOffline;
  if (s.phase == Phase::kRecovery || s.phase == Phase::kNeedsPolicy) return IconState::kAttention;
  if (s.pending_idle) return IconState::kAttention;
  if (s.phase == Phase::kRunning) return s.screen_permission ? IconState::kRunning : IconState::kAttention;
  return IconState::kIdle;
}

std::string_view icon_state_name(IconState s) {
  switch (s) {
    case IconState::kIdle: return "idle";
    case IconState::kRunning: return "running";
    case IconState::kOffline: return "offline";
    case IconState::kAttention: return "attention";
  }
  return "idle";
}

}  // namespace tq
