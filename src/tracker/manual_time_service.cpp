#include "tracker/manual_time_service.h"

#include "api/endpoints.h"
#include "tracker/failures.h"
#include "util/rfc3339.h"
#include "util/uuid.h"

namespace tq {

void ManualTimeService::publish_count() {
  const ManualQueue::Count c = queue_.count();
  store_.manual_queue_changed(c.size, c.version);
}

OpResult<std::string> ManualTimeService::add(const ojson& body) {
  const Generation g = store_.generation();
  // Whose time it is is fixed when the user adds it: a sign-out while the request is on
  // the wire must not leave it to whoever signs in next.
  const std::optional<std::string> user = store_.user_id();
  const std::string key = new_uuid_v4();
  auto r = endpoints::manual_entry(api_, body, key);
  if (!r) {
    if (!r.error().is_network()) {
      note_failure(store_, g, r.error());
      return err(OpError::from(r.error()));
    }
    if (!user) return err(OpError::from(r.error()));
    queue_.push(QueuedEntry{key, body, format_rfc3339(clock_.now()), user});
    store_.connection_changed(false);
    publish_count();
    return std::string("queued");
  }
  store_.connection_changed(true);
  (void)totals_.refresh();
  return std::string(r->status == "pending_approval" ? "pending" : "saved");
}

void ManualTimeService::flush() {
  std::vector<std::string> refusals;
  bool accepted = false;
  const std::optional<std::string> user = store_.user_id();
  if (!user) return;
  for (const QueuedEntry& e : queue_.copy()) {
    if (e.user_id && e.user_id != user) continue;  // waits for its own user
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
  publish_count();
  for (const std::string& text : refusals) notifier_.notify("Manual time couldn't be added", text);
  // Time the server took should show in today's total at once, not ten minutes later.
  if (accepted) (void)totals_.refresh();
}

}  // namespace tq
