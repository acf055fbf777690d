// Screenshots: one per entry and ten-minute window. Presigning hands out an upload URL on
// this server; the upload stores the bytes; confirm makes the shot count; the owner may
// delete it for the project's delete window after that.
//
// The presign request is idempotent by its window: asking again for a window whose shot
// is not confirmed yet answers with the same record and URL; once confirmed (or deleted)
// the answer is "duplicate".

#include <fmt/format.h>

#include "body_fields.h"
#include "dev_service.h"

namespace tq::dev {

namespace {
constexpr int64_t kWindowMs = 600'000;
constexpr int64_t kMaxImageBytes = 20 * 1024 * 1024;
}  // namespace

Screenshot& DevService::own_shot_locked(Ctx& c, const std::string& id) {
  auto it = w_.screenshots.find(id);
  if (it == w_.screenshots.end()) refuse(404, "not_found", "No such screenshot.");
  if (it->second.user_id != c.user->id) {
    refuse(403, "not_owner", "This screenshot belongs to someone else.");
  }
  return it->second;
}

Reply DevService::shot_presign(Ctx& c) {
  const std::string entry_id = req_string(c.body, "entry_id");
  const std::string interval = req_string(c.body, "interval_start");
  const int64_t interval_ms = parse_time_or_refuse(interval, "interval_start");
  const int64_t size = req_int(c.body, "size_bytes", 1, kMaxImageBytes);
  const bool blurred = req_bool(c.body, "blurred");
  Entry& e = own_entry_locked(c, entry_id);
  if (e.source != "tracked") return Reply::error(422, "not_tracked", "Not a tracked entry.");
  if (interval_ms % kWindowMs != 0) {
    return Reply::error(422, "invalid_interval", "The interval must start a ten-minute window.");
  }
  const int64_t end = e.ended_ms.value_or(c.now);
  if (interval_ms + kWindowMs <= e.started_ms || interval_ms > end) {
    return Reply::error(422, "outside_entry", "The window lies outside the entry.");
  }
  const ProjectSettings& rules = w_.projects.at(e.project_id).settings;
  if (!rules.screenshots_enabled) {
    return Reply::error(409, "screenshots_disabled", "This project takes no screenshots.");
  }
  if (rules.screenshot_blur && !blurred) {
    return Reply::error(422, "blur_required", "This project's screenshots must be blurred.");
  }

  Screenshot* shot = nullptr;
  for (auto& [id, s] : w_.screenshots) {
    if (s.entry_id == e.id && s.interval_ms == interval_ms) shot = &s;
  }
  if (shot && (shot->confirmed_ms || shot->deleted)) {
    return Reply::error(409, "duplicate", "This window already has a screenshot.");
  }
  if (!shot) {
    Screenshot s;
    s.id = new_id("shot");
    s.user_id = c.user->id;
    s.entry_id = e.id;
    s.interval_ms = interval_ms;
    s.upload_token = new_secret();
    s.created_ms = c.now;
    const std::string id = s.id;
    shot = &(w_.screenshots[id] = std::move(s));
  }
  shot->interval_start = interval;
  shot->size_bytes = size;
  shot->blurred = blurred;
  shot->uploaded = false;
  shot->image.clear();
  ojson upload{{"url", fmt::format("{}/storage/shots/{}", config_.base_url, shot->upload_token)},
               {"headers", {{"Content-Type", "image/jpeg"}}}};
  return Reply::created(ojson{{"id", shot->id}, {"upload", std::move(upload)}});
}

Reply DevService::shot_upload(Ctx& c) {
  Screenshot* shot = nullptr;
  for (auto& [id, s] : w_.screenshots) {
    if (s.upload_token == c.params[0]) shot = &s;
  }
  if (!shot || shot->deleted) return Reply::error(404, "not_found", "No such upload.");
  if (shot->confirmed_ms) {
    return Reply::error(409, "already_confirmed", "This screenshot is already stored.");
  }
  if (!c.call.content_type.starts_with("image/jpeg")) {
    return Reply::error(415, "unsupported_media_type", "Uploads must be image/jpeg.");
  }
  if (static_cast<int64_t>(c.call.body.size()) != shot->size_bytes) {
    return Reply::error(400, "size_mismatch", "The upload's size differs from the presigned size.");
  }
  shot->image = c.call.body;
  shot->uploaded = true;
  return Reply{200, std::nullopt};
}

Reply DevService::shot_confirm(Ctx& c) {
  Screenshot& s = own_shot_locked(c, c.params[0]);
  if (s.deleted) return Reply::error(404, "not_found", "No such screenshot.");
  if (!s.uploaded) return Reply::error(409, "not_uploaded", "Upload the image first.");
  if (!s.confirmed_ms) {
    s.confirmed_ms = c.now;
    const Entry& e = w_.entries.at(s.entry_id);
    s.delete_window_ms =
        int64_t{w_.projects.at(e.project_id).settings.screenshot_delete_window_minutes} * 60'000;
  }
  return Reply::ok(ojson{{"id", s.id},
                         {"confirmed_at", wire_time(*s.confirmed_ms)},
                         {"deletable_until", wire_time(*s.confirmed_ms + s.delete_window_ms)}});
}

Reply DevService::shot_missing(Ctx& c) {
  MissingReport r;
  r.entry_id = req_string(c.body, "entry_id");
  r.interval_start = req_string(c.body, "interval_start");
  parse_time_or_refuse(r.interval_start, "interval_start");
  r.reason = req_string(c.body, "reason");
  if (r.reason != "permission_missing" && r.reason != "capture_failed" && r.reason != "offline") {
    return Reply::error(422, "invalid_reason",
                        "\"reason\" must be permission_missing, capture_failed or offline.");
  }
  own_entry_locked(c, r.entry_id);
  r.user_id = c.user->id;
  r.received_ms = c.now;
  w_.missing.push_back(std::move(r));
  return Reply::ok(ojson{{"recorded", true}});
}

Reply DevService::shot_delete(Ctx& c) {
  Screenshot& s = own_shot_locked(c, c.params[0]);
  if (!s.deleted) {
    if (s.confirmed_ms && c.now > *s.confirmed_ms + s.delete_window_ms) {
      return Reply::error(409, "delete_window_over",
                          "The time to delete this screenshot is over.");
    }
    s.deleted = true;
    s.image.clear();
  }
  return Reply::ok(ojson{{"id", s.id}, {"deleted", true}});
}

}  // namespace tq::dev
