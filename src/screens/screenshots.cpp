#include "screens/screenshots.h"

#include <algorithm>

#include "api/endpoints.h"
#include "capture/capture.h"
#include "util/log.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

constexpr int64_t kIdleWakeMs = 5'000;
constexpr int64_t kEarliestInWindowMs = 20'000;
constexpr int64_t kAfterEntryStartMs = 5'000;
constexpr int64_t kLatestInWindowMs = 580'000;  // exclusive
constexpr int64_t kMaxWaitStepMs = 10'000;
constexpr int64_t kRetryPeriodMs = 60'000;
// Once the server answers again, the next heartbeat tick (every 60 s) syncs the offline
// buffer; a shot of that time waits this long for it before it is queued instead.
constexpr int64_t kSyncWaitMs = 65'000;
constexpr int64_t kSyncWaitStepMs = 5'000;

bool same_entry(const std::optional<RunningInfo>& r, const std::string& entry_id) {
  return r && r->entry_id == entry_id;
}

}  // namespace

int64_t window_start(int64_t server_ms) {
  int64_t k = server_ms / kWindowMs;
  if (server_ms % kWindowMs < 0) --k;
  return k * kWindowMs;
}

ScreenshotWork::ScreenshotWork(ApiClient& api, Clock& clock, ScreenSource& screen, StateStore& store,
                               const OfflineStore& offline, CaptureFn capture, std::optional<uint64_t> seed)
    : api_(api), clock_(clock), screen_(screen), state_(store), offline_(offline), capture_(std::move(capture)),
      rng_(seed ? *seed : std::random_device{}()) {
  if (!capture_) capture_ = [this](bool blur) { return capture_screens(screen_, blur); };
}

int64_t ScreenshotWork::server_now() const { return clock_.now_ms() + api_.server_offset_ms(); }

void ScreenshotWork::set_last_shot(Generation g, std::string status, std::optional<std::string> id,
                                   std::optional<int64_t> deletable_until_ms) {
  state_.shot_recorded(g, LastShot{std::move(id), clock_.now_ms(), std::move(status), deletable_until_ms});
}

void ScreenshotWork::schedule_loop(std::stop_token stop) {
  Clock& clock = clock_;
  auto sleep_ms = [&](int64_t ms) { return clock.sleep_for(Millis(ms), stop); };
  while (!stop.stop_requested()) {
    const std::optional<RunningInfo> entry = state_.running();
    if (!entry) {
      if (!sleep_ms(kIdleWakeMs)) return;
      continue;
    }
    const int64_t w = server_now();
    const int64_t start = window_start(w);
    if (store_.is_done(entry->entry_id, start)) {
      if (!sleep_ms(std::clamp<int64_t>(start + kWindowMs - w, 1'000, 60'000))) return;
      continue;
    }
    const int64_t earliest = std::max({start + kEarliestInWindowMs, entry->started_at_ms + kAfterEntryStartMs, w});
    const int64_t latest = start + kLatestInWindowMs;
    if (earliest >= latest) {  // too late in this window
      store_.mark_done(entry->entry_id, start);
      continue;
    }
    const int64_t shot_at = std::uniform_int_distribution<int64_t>(earliest, latest - 1)(rng_);

    // Wait in steps of at most 10 s, so a stopped or switched timer is noticed soon.
    bool still_running = true;
    for (int64_t now = server_now(); now < shot_at; now = server_now()) {
      if (!sleep_ms(std::min(shot_at - now, kMaxWaitStepMs))) return;
      if (!same_entry(state_.running(), entry->entry_id)) {
        still_running = false;
        break;
      }
    }
    if (!still_running) continue;
    // Asleep through the end of the window: a shot now would show a later moment under
    // this window's name. The window passes without one.
    if (server_now() >= start + kWindowMs) {
      store_.mark_done(entry->entry_id, start);
      continue;
    }
    const std::optional<RunningInfo> current = state_.running();
    if (!same_entry(current, entry->entry_id)) continue;
    if (!store_.mark_done(entry->entry_id, start)) continue;
    const ProjectRules rules = state_.project_rules(current->project_id);
    if (!rules.screenshots_enabled) continue;  // the window stays marked
    if (!take_shot(*current, rules, start, stop)) return;
  }
}

bool ScreenshotWork::take_shot(const RunningInfo& entry, const ProjectRules& rules, int64_t start,
                               std::stop_token stop) {
  const Generation g = state_.generation();  // the session the shot was taken in
  const std::string interval_start = format_rfc3339_seconds_z(from_unix_ms(start));
  Result<JpegBytes, CaptureError> shot = capture_(rules.screenshot_blur);
  if (!shot) {
    if (shot.error() == CaptureError::kPermissionMissing) {
      state_.screen_permission_changed(false);
      report_missing(entry.entry_id, interval_start, "permission_missing");
      set_last_shot(g, "permission_missing");
    } else {
      report_missing(entry.entry_id, interval_start, "capture_failed");
      set_last_shot(g, "failed");
    }
    return true;
  }
  state_.screen_permission_changed(true);
  UploadJob job{entry.entry_id, interval_start, std::move(shot).value(), rules.screenshot_blur};
  // Until the entry's offline time is synced the server would refuse this window for good.
  for (int64_t waited = 0; unsynced(entry.entry_id) && waited < kSyncWaitMs; waited += kSyncWaitStepMs) {
    if (!clock_.sleep_for(Millis(kSyncWaitStepMs), stop)) return false;
  }
  if (unsynced(entry.entry_id)) {  // still out of reach: the retry loop sends it later
    set_last_shot(g, "queued");
    store_.enqueue(std::move(job));
    return true;
  }
  ApiResult<std::string> uploaded = upload_shot(job);
  if (uploaded) {
    // An empty id means the server already held this window's shot (a restart inside the
    // window): there is nothing of ours to show or delete, so last_shot stays as it is.
    if (uploaded->empty()) return true;
    set_last_shot(g, "uploaded", *uploaded,
                  clock_.now_ms() + int64_t(rules.screenshot_delete_window_minutes) * 60'000);
    return true;
  }
  const ApiError& e = uploaded.error();
  if (e.is_rejected()) {
    log::warn(log::kScreens, "screenshot rejected: {}", e.code);
    set_last_shot(g, "failed");
    return true;
  }
  set_last_shot(g, "queued");
  store_.enqueue(std::move(job));
  return true;
}

ApiResult<std::string> ScreenshotWork::upload_shot(const UploadJob& job) {
  ApiClient& api = api_;
  ApiResult<Presigned> presigned = endpoints::presign_screenshot(
      api, PresignRequest{job.entry_id, job.interval_start, job.image.size(), job.blurred});
  if (!presigned) {
    if (presigned.error().is_rejected("duplicate")) return std::string();
    return err(presigned.error());
  }
  const std::string_view bytes(reinterpret_cast<const char*>(job.image.data()), job.image.size());
  // The client refuses a storage address that is not https (plain http to loopback only)
  // before anything is sent: a screenshot never travels in the clear.
  if (auto put = endpoints::upload_screenshot(api, presigned->upload, bytes); !put) return err(put.error());
  if (auto confirmed = endpoints::confirm_screenshot(api, presigned->id); !confirmed) return err(confirmed.error());
  return presigned->id;
}

void ScreenshotWork::report_missing(const std::string& entry_id, const std::string& interval_start,
                                    const std::string& reason) {
  auto sent = endpoints::report_missing_screenshot(api_, MissingScreenshot{entry_id, interval_start, reason});
  if (!sent && sent.error().is_network() && reason == "offline") store_.add_missing({entry_id, interval_start});
}

void ScreenshotWork::retry_loop(std::stop_token stop) {
  while (clock_.sleep_for(Millis(kRetryPeriodMs), stop)) {
    while (std::optional<UploadJob> job = store_.take_oldest()) {
      if (unsynced(job->entry_id)) {  // the next heartbeat syncs it; wait a round
        store_.put_back(std::move(*job));
        break;
      }
      ApiResult<std::string> uploaded = upload_shot(*job);
      if (uploaded) {
        if (!uploaded->empty()) set_last_shot(state_.generation(), "uploaded", *uploaded);
        continue;
      }
      const ApiError& e = uploaded.error();
      if (e.is_rejected()) {
        log::warn(log::kScreens, "queued screenshot rejected: {}", e.code);
        continue;
      }
      store_.put_back(std::move(*job));  // still unreachable: the rest wait for the next round
      break;
    }
    for (const MissingWindow& w : store_.take_missing()) report_missing(w.entry_id, w.interval_start, "offline");
  }
}

OpStatus delete_last_screenshot(ApiClient& api, StateStore& store, TotalsService& totals) {
  const std::optional<LastShot> shot = store.last_shot();
  if (!shot || !shot->id) return err(OpError::refused(op_code::kNoScreenshot));
  const Generation g = store.generation();
  auto deleted = endpoints::delete_screenshot(api, *shot->id);
  if (!deleted) return err(OpError::from(deleted.error()));
  store.shot_deleted(g, *shot->id);
  (void)totals.refresh();  // a failure leaves the old totals on display
  return Ok{};
}

}  // namespace tq
