#include "tracker/failures.h"

#include "util/log.h"

namespace tq {

void note_failure(StateStore& store, Generation g, const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::kNetwork:
      // Cancelled by us (sign-out, quit): says nothing about the connection.
      if (e.is_cancelled()) break;
      log::warn(log::kTracker, "offline: {}", e.detail);
      store.connection_changed(false);
      break;
    case ApiError::Kind::kSessionEnded:
      store.session_ended(g, kSessionEndedNotice);
      break;
    case ApiError::Kind::kRejected:
      store.connection_changed(true);
      break;
  }
}

bool lock_cancelling(std::unique_lock<ClockMutex>& op, ApiClient& api, EntryRequests& requests, Clock& clock) {
  // A cancelled holder goes on at once, and may send another request before it lets go.
  for (int i = 0; i < 10; ++i) {
    if (op.try_lock()) return true;
    requests.interrupt();
    api.cancel_in_flight();
    if (op.try_lock_until(clock.mono_now() + Millis(100))) return true;
  }
  return false;
}

}  // namespace tq
