// Manual time: sent at once, or queued on disk while the server is out of reach.
#include "api/endpoints.h"
#include "tracker/tracker.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {

Result<std::string, std::string> Tracker::add_manual_time(const ojson& body) {
  const std::string key = new_uuid_v4();
  auto r = endpoints::manual_entry(api_, body, key);
  if (!r) {
    if (!r.error().is_network()) {
      note_failure(r.error());
      return err(r.error().display_text());
    }
    queue_.push(QueuedEntry{key, body, format_rfc3339(services_.clock.now())});
    const size_t queued = queue_.size();
    edit([&](Snapshot& s) {
      s.online = false;
      s.queued_manual = queued;
    });
    return std::string("queued");
  }
  set_online(true);
  refresh_totals();
  return std::string(r->status == "pending_approval" ? "pending" : "saved");
}

void Tracker::flush_manual_queue() {
  std::vector<std::string> refusals;
  bool accepted = false;
  for (const QueuedEntry& e : queue_.copy()) {
    auto r = endpoints::manual_entry(api_, e.body, e.idem);
    if (r) {
      accepted = true;
      queue_.remove(e.idem);
    } else if (r.error().is_rejected() && !r.error().is_rate_limited()) {
      refusals.push_back(r.error().display_text());
      queue_.remove(e.idem);  // a refused entry is not retried
    } else {
      // No connection, no session, or "try again later": keep this one and the later
      // ones, in order.
      break;
    }
  }
  const size_t queued = queue_.size();
  edit([&](Snapshot& s) { s.queued_manual = queued; });
  for (const std::string& text : refusals) services_.notifier.notify("Manual time couldn't be added", text);
  // Time the server took should show in today's total at once, not ten minutes later.
  if (accepted) refresh_totals();
}

}  // namespace tq
