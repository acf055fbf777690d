// Keeping or discarding a pending idle span.
#include "tracker/tracker.h"
#include "api/endpoints.h"
#include "util/rfc3339.h"

namespace tq {

std::optional<std::string> Tracker::resolve_idle(bool discard) {
  std::optional<PendingIdle> pending;
  {
    std::lock_guard lk(state_m_);
    pending = state_.pending_idle;
  }
  if (!pending) return std::nullopt;

  if (discard) {
    const IdleAdjustment span{format_rfc3339_ms(pending->from_ms), format_rfc3339_ms(pending->to_ms)};
    auto answer = endpoints::adjust_entry(api_, pending->entry_id, span);
    if (!answer) {
      note_failure(answer.error());
      return answer.error().display_text();
    }
    (void)refresh_totals();  // a failure keeps the last totals
  }
  // A newer span may have replaced this one during the request; that one stays.
  edit_if([&](Snapshot& s) {
    if (s.pending_idle != pending) return false;
    s.pending_idle.reset();
    return true;
  });
  return std::nullopt;
}

}  // namespace tq
