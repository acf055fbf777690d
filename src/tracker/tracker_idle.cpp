// Keeping or discarding a pending idle span.
#include "tracker/tracker.h"
#include "util/path_segment.h"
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
    ojson body;
    body["from_at"] = format_rfc3339_ms(pending->from_ms);
    body["to_at"] = format_rfc3339_ms(pending->to_ms);
    body["reason"] = "idle_discard";
    const std::string path = "/v1/entries/" + encode_path_segment(pending->entry_id) + "/adjustments";
    auto answer = api_.request(Method::kPost, path, body);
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
