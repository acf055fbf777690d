// Sign-in, session bootstrap and refresh, sign-out, and the page's pass-through request.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "api/endpoints.h"
#include "tracker/tracker.h"
#include "util/log.h"

namespace tq {
namespace {

constexpr const char* kSessionEndedNotice = "Your session has ended. Sign in again.";

// Paths the page may reach through the pass-through: under /v1/, with nothing that could
// climb out of it or change what the server sees as the path.
bool allowed_pass_through(const std::string& method, const std::string& path) {
  static const char* kMethods[] = {"GET", "PUT", "POST", "PATCH", "DELETE"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return method == m; }))
    return false;
  if (path.rfind("/v1/", 0) != 0 || path.find("..") != std::string::npos) return false;
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("%2e") != std::string::npos) return false;
  for (unsigned char c : path)
    if (c == '\\' || c == '#' || c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

void Tracker::note_failure(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::kNetwork:
      log::warn(log::kTracker, "offline: {}", e.detail);
      set_online(false);
      break;
    case ApiError::Kind::kSessionEnded:
      if (phase() != Phase::kSignedOut) go_signed_out(std::string(kSessionEndedNotice));
      else go_signed_out(std::nullopt);
      break;
    case ApiError::Kind::kRejected:
      set_online(true);
      break;
  }
}

void Tracker::go_signed_out(std::optional<std::string> notice) {
  edit([&](Snapshot& s) {
    s.phase = Phase::kSignedOut;
    s.user.reset();
    s.running.reset();
    s.recovery.reset();
    s.projects.clear();
    s.notice = std::move(notice);
  });
}

bool Tracker::bootstrap() {
  std::lock_guard op(op_lock_);
  if (!api_.load_refresh_token()) {
    go_signed_out(std::nullopt);
    return true;
  }
  auto r = session_refresh();
  if (r) return true;
  const ApiError& e = r.error();
  if (e.is_network()) {
    set_online(false);
    return false;
  }
  if (e.is_session_ended()) {
    go_signed_out(std::nullopt);
    return true;
  }
  log::error(log::kTracker, "bootstrap failed: {}", e.display_text());
  set_notice(e.display_text());
  return false;
}

Result<void, ApiError> Tracker::session_refresh() {
  auto me = endpoints::me(api_);
  if (!me) return err(me.error());
  set_online(true);

  if (!me->policy_accepted) {
    auto policy = endpoints::policy(api_);
    if (!policy) return err(policy.error());
    edit([&](Snapshot& s) {
      s.user = *me;
      s.policy = *policy;
      s.phase = Phase::kNeedsPolicy;
    });
    return Ok{};
  }
  if (!settings().device_id) {
    if (auto r = register_device(); !r) return r;
  }
  edit([&](Snapshot& s) { s.user = *me; });
  if (auto r = reload_projects(); !r) return r;
  if (auto r = refresh_totals(); !r) return r;
  return open_entry_check();
}

std::string Tracker::computer_name() {
  if (auto name = services_.system_info.computer_name(); name && !name->empty()) return *name;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"})
    if (const char* v = std::getenv(var)) return v;
  return "This computer";
}

Result<void, ApiError> Tracker::register_device() {
  auto r = endpoints::register_device(api_, DeviceRegistration{computer_name(), config_.platform, config_.version});
  if (!r) return err(r.error());
  api_.save_session(r->access_token, r->refresh_token);
  edit([&](Snapshot& s) {
    s.settings.device_id = r->device.id;
    save_settings_locked();
  });
  return Ok{};
}

Result<void, ApiError> Tracker::reload_projects() {
  auto r = endpoints::my_projects(api_);
  if (!r) return err(r.error());
  std::vector<Project> projects = std::move(r).value();
  std::stable_partition(projects.begin(), projects.end(), [](const Project& p) { return p.pinned; });
  edit([&](Snapshot& s) { s.projects = std::move(projects); });
  return Ok{};
}

std::optional<std::string> Tracker::sign_in(const std::string& email, const std::string& password) {
  std::lock_guard op(op_lock_);
  auto r = endpoints::login(api_, SignIn{email, password, settings().device_id});
  if (!r && r.error().is_rejected("device_revoked")) {
    edit([&](Snapshot& s) {
      s.settings.device_id.reset();
      save_settings_locked();
    });
    r = endpoints::login(api_, SignIn{email, password, std::nullopt});
  }
  if (!r) {
    note_failure(r.error());
    return r.error().display_text();
  }
  api_.save_session(r->access_token, r->refresh_token);
  edit([&](Snapshot& s) {
    s.settings.email = r->user.email;
    save_settings_locked();
  });
  if (auto refreshed = session_refresh(); !refreshed) {
    note_failure(refreshed.error());
    return refreshed.error().display_text();
  }
  return std::nullopt;
}

std::optional<std::string> Tracker::accept_policy() {
  std::lock_guard op(op_lock_);
  std::optional<Policy> policy;
  {
    std::lock_guard lk(state_m_);
    policy = state_.policy;
  }
  if (!policy) return std::string("No policy loaded");
  if (auto r = endpoints::accept_policy(api_, policy->version); !r) return r.error().display_text();
  if (auto r = session_refresh(); !r) return r.error().display_text();
  return std::nullopt;
}

void Tracker::sign_out() {
  std::lock_guard op(op_lock_);
  if (auto run = running()) stop_request(run->entry_id, StopAt::kNow);
  if (auto token = api_.load_refresh_token()) endpoints::logout(api_, *token);
  api_.clear_session();
  go_signed_out(std::nullopt);
}

std::optional<std::string> Tracker::refresh_data() {
  const Phase p = phase();
  if (p == Phase::kLoading || p == Phase::kSignedOut || p == Phase::kNeedsPolicy) return std::nullopt;
  auto r = reload_projects();
  if (r) r = refresh_totals();
  if (!r) {
    note_failure(r.error());
    return r.error().display_text();
  }
  return std::nullopt;
}

Result<nlohmann::json, std::string> Tracker::pass_through(const std::string& method, const std::string& path,
                                                         const std::optional<nlohmann::json>& body) {
  if (!allowed_pass_through(method, path)) return err(std::string("Not allowed"));
  static const std::pair<const char*, Method> kMethods[] = {{"GET", Method::kGet},
                                                            {"PUT", Method::kPut},
                                                            {"POST", Method::kPost},
                                                            {"PATCH", Method::kPatch},
                                                            {"DELETE", Method::kDelete}};
  Method m = Method::kGet;
  for (const auto& [text, value] : kMethods)
    if (method == text) m = value;
  std::optional<ojson> payload;
  if (body) payload = ojson::parse(body->dump());
  auto r = api_.request(m, path, payload);
  if (!r) {
    note_failure(r.error());
    return err(r.error().display_text());
  }
  set_online(true);
  if (m != Method::kGet) refresh_data();
  return std::move(r).value();
}

}  // namespace tq
