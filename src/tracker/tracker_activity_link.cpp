// The activity sample a heartbeat carries; the input counting feeds it.
#include "tracker/tracker.h"
#include "util/rfc3339.h"

namespace tq {

Heartbeat Tracker::take_activity_sample(const std::string& entry_id) {
  Heartbeat h;
  h.entry_id = entry_id;
  h.client_time = format_rfc3339(services_.clock.now());
  return h;
}

void Tracker::reset_activity() {}

}  // namespace tq
