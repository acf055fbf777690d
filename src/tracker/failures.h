#pragma once
// What a failed request means for the state: offline, or signed out. (Any answer of the
// server sets online again: the API client reports it, see Tracker.)

#include "api/api_error.h"
#include "tracker/state_store.h"

namespace tq {

inline constexpr const char* kSessionEndedNotice = "Your session has ended. Sign in again.";

void note_failure(StateStore& store, const ApiError& e);

}  // namespace tq
