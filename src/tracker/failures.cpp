#include "tracker/failures.h"

#include "util/log.h"

namespace tq {

void note_failure(StateStore& store, const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::kNetwork:
      log::warn(log::kTracker, "offline: {}", e.detail);
      store.connection_changed(false);
      break;
    case ApiError::Kind::kSessionEnded:
      if (store.phase() != Phase::kSignedOut) store.signed_out(std::string(kSessionEndedNotice));
      break;
    case ApiError::Kind::kRejected:
      store.connection_changed(true);
      break;
  }
}

}  // namespace tq
