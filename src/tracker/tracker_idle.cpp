// Keeping or discarding a pending idle span.
#include "tracker/tracker.h"
#include "util/log.h"
#include "util/path_segment.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

// What a failed request tells the tracker about the connection.
// INTERIM: replace with the tracker's shared request-failure handling (which also signs
// the user out on kSessionEnded) once it is on main.
void note_failure(Tracker& tracker, const ApiError& e) {
  if (e.is_network()) {
    log::warn(log::kTracker, "offline: {}", e.detail);
    tracker.set_online(false);
  } else if (e.is_rejected()) {
    tracker.set_online(true);
  }
}

// INTERIM: the totals refresh after a discard; call Tracker::refresh_totals() here once it
// is on main (its failure is ignored).
void refresh_totals_after_discard(Tracker&) {}

}  // namespace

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
      note_failure(*this, answer.error());
      return answer.error().display_text();
    }
    refresh_totals_after_discard(*this);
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
