// The activity sample a heartbeat carries, and the reset a start or stop makes.
#include "tracker/tracker.h"

namespace tq {

Heartbeat Tracker::take_activity_sample(const std::string& entry_id) { return activity_.take_sample(entry_id); }

void Tracker::reset_activity() { activity_.reset(); }

}  // namespace tq
