#pragma once
// At most one screenshot in every ten-minute window of server time while a timer runs:
// taken at a random moment of the window, uploaded to the storage the server hands out,
// retried while the server cannot be reached, or reported missing with the reason.
//
// One ScreenshotWork per process, shared by the tasks "screenshots" (schedule_loop) and
// "screenshot-retry" (retry_loop). Capture and encoding run on the calling task's thread.
// All waiting goes through the clock.

#include <functional>
#include <optional>
#include <random>
#include <stop_token>
#include <string>

#include "api/api_client.h"
#include "api/api_error.h"
#include "capture/capture_error.h"
#include "platform/screen_source.h"
#include "screens/screenshot_store.h"
#include "state/state_store.h"
#include "tracker/offline_store.h"
#include "tracker/op_error.h"
#include "tracker/totals_service.h"
#include "util/clock.h"
#include "util/result.h"

namespace tq {

inline constexpr int64_t kWindowMs = 600'000;

// The start of the window holding `server_ms` (rounded toward minus infinity).
int64_t window_start(int64_t server_ms);

class ScreenshotWork {
 public:
  using CaptureFn = std::function<Result<JpegBytes, CaptureError>(bool blur)>;

  // The services outlive the object. `capture` defaults to all displays of `screen`.
  // `seed` fixes the shot times (tests); without it they are random.
  ScreenshotWork(ApiClient& api, Clock& clock, ScreenSource& screen, StateStore& store, const OfflineStore& offline,
                 CaptureFn capture = {}, std::optional<uint64_t> seed = std::nullopt);

  // Task bodies; they return only when a stop is requested.
  void schedule_loop(std::stop_token stop);
  void retry_loop(std::stop_token stop);

  // Presign (with the window's idempotency key), PUT to storage, confirm. An empty id
  // when the server already holds this window's shot ("duplicate"): nothing was sent.
  ApiResult<std::string> upload_shot(const UploadJob& job);
  // Tells the server the window has no shot; an unreachable server keeps "offline"
  // reports for the retry loop, other reasons are dropped.
  void report_missing(const std::string& entry_id, const std::string& interval_start, const std::string& reason);

  ScreenshotStore& store() { return store_; }

 private:
  int64_t server_now() const;
  // One shot of the window: capture, upload or queue, and the outcome in last_shot. False
  // when a stop came while it waited.
  bool take_shot(const RunningInfo& entry, const ProjectRules& rules, int64_t start, std::stop_token stop);
  void set_last_shot(Generation g, std::string status, std::optional<std::string> id = std::nullopt,
                     std::optional<int64_t> deletable_until_ms = std::nullopt);
  // Time of the entry the server has not heard of yet: until the offline time is synced
  // the server holds the entry as ended at its last heartbeat and refuses later windows.
  bool unsynced(const std::string& entry_id) const { return offline_.holds(entry_id); }

  ApiClient& api_;
  Clock& clock_;
  ScreenSource& screen_;
  StateStore& state_;
  const OfflineStore& offline_;
  CaptureFn capture_;
  std::mt19937_64 rng_;  // schedule loop only
  ScreenshotStore store_;
};

// Deletes the last uploaded screenshot on the server; marks it "deleted" and refreshes
// the totals.
OpStatus delete_last_screenshot(ApiClient& api, StateStore& store, TotalsService& totals);

}  // namespace tq
