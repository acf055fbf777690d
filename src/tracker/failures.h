#pragma once
// What a failed request means for the state: offline, or signed out (any answer of the
// server sets online again: the API client reports it, see Tracker); and taking the
// operation lock without waiting on the network.

#include <mutex>

#include "api/api_client.h"
#include "api/api_error.h"
#include "state/state_store.h"
#include "tracker/entry_requests.h"
#include "util/clock.h"

namespace tq {

inline constexpr const char* kSessionEndedNotice = "Your session has ended. Sign in again.";

// What the failure of a request made under session generation `g` means: offline, or the
// session ended (signed out, unless another session has begun since).
void note_failure(StateStore& store, Generation g, const ApiError& e);

// For sign-out and quit, which must not wait on the network: takes the operation lock,
// interrupting the requests and retry waits under way (each lets its holder go on at
// once) every 100 ms, for about a second. False when the lock is still held by then.
bool lock_cancelling(std::unique_lock<ClockMutex>& op, ApiClient& api, EntryRequests& requests, Clock& clock);

}  // namespace tq
