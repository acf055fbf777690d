#include "tracker/session_service.h"

#include <algorithm>
#include <cstdlib>

#include "api/endpoints.h"
#include "api/pass_through_policy.h"
#include "tracker/failures.h"
#include "util/log.h"
#include "util/uuid.h"

namespace tq {
namespace {

constexpr Millis kSignOutCallLimit = Seconds(2);

Method method_of(const std::string& text) {
  static const std::pair<const char*, Method> kMethods[] = {
      {"GET", Method::kGet}, {"PUT", Method::kPut}, {"POST", Method::kPost}, {"PATCH", Method::kPatch},
      {"DELETE", Method::kDelete}};
  for (const auto& [name, value] : kMethods)
    if (text == name) return value;
  return Method::kGet;
}

}  // namespace

bool SessionService::bootstrap() {
  std::lock_guard op(op_lock_);
  if (store_.phase() != Phase::kLoading) return true;  // settled by now
  if (!api_.load_refresh_token()) {
    store_.signed_out(std::nullopt);
    return true;
  }
  auto r = refresh(store_.generation());
  if (r) return true;
  const ApiError& e = r.error();
  if (e.is_network()) {
    store_.connection_changed(false);
    return false;
  }
  if (e.is_session_ended()) {
    store_.signed_out(std::nullopt);
    return true;
  }
  log::error(log::kTracker, "bootstrap failed: {}", e.display_text());
  store_.notice_changed(e.display_text());
  return false;
}

Result<void, ApiError> SessionService::refresh(Generation g) {
  auto me = endpoints::me(api_);
  if (!me) return err(me.error());
  store_.connection_changed(true);

  if (!me->policy_accepted) {
    auto policy = endpoints::policy(api_);
    if (!policy) return err(policy.error());
    store_.policy_needed(g, std::move(*me), std::move(*policy));
    return Ok{};
  }
  if (!settings_.get().device_id) {
    if (auto r = register_device(); !r) return r;
  }
  auto projects = fetch_projects();
  if (!projects) return err(projects.error());
  auto totals = totals_.fetch();
  if (!totals) return err(totals.error());
  const int64_t totals_at = clock_.now_ms();
  auto found = recovery_.check();
  if (!found) return err(found.error());
  const std::string user_id = me->id;
  const bool loaded = store_.session_loaded(g, SessionData{std::move(*me), std::move(*projects), totals->today_seconds,
                                                           totals->week_seconds, totals_at, std::move(*found)});
  // Entries this user stopped where the server could not hear it (offline, or signing
  // out) are closed now; the check above did not offer them as left running, and the
  // verdict reaches the session that has just begun.
  if (loaded) heartbeats_.sync_stops(g, user_id);
  return Ok{};
}

std::string SessionService::computer_name() {
  if (auto name = system_info_.computer_name(); name && !name->empty()) return *name;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"})
    if (const char* v = std::getenv(var)) return v;
  return "This computer";
}

Result<void, ApiError> SessionService::register_device() {
  auto r = endpoints::register_device(api_, DeviceRegistration{computer_name(), config_.platform, config_.version});
  if (!r) return err(r.error());
  api_.save_session(r->access_token, r->refresh_token);
  settings_.update([&](Settings& s) { s.device_id = r->device.id; });
  return Ok{};
}

ApiResult<std::vector<Project>> SessionService::fetch_projects() {
  auto r = endpoints::my_projects(api_);
  if (!r) return err(r.error());
  std::vector<Project> projects = std::move(r).value();
  std::stable_partition(projects.begin(), projects.end(), [](const Project& p) { return p.pinned; });
  return projects;
}

OpStatus SessionService::sign_in(const std::string& email, const std::string& password) {
  std::lock_guard op(op_lock_);
  auto r = endpoints::login(api_, SignIn{email, password, settings_.get().device_id});
  if (!r && r.error().is_rejected("device_revoked")) {
    settings_.update([](Settings& s) { s.device_id.reset(); });
    r = endpoints::login(api_, SignIn{email, password, std::nullopt});
  }
  if (!r) {
    note_failure(store_, store_.generation(), r.error());
    return err(OpError::from(r.error()));
  }
  const Generation g = store_.new_session();
  api_.save_session(r->access_token, r->refresh_token);
  settings_.update([&](Settings& s) { s.email = r->user.email; });
  if (auto refreshed = refresh(g); !refreshed) {
    note_failure(store_, g, refreshed.error());
    return err(OpError::from(refreshed.error()));
  }
  initialize_autostart_once();
  return Ok{};
}

void SessionService::initialize_autostart_once() {
  const Settings settings = settings_.get();
  if (settings.autostart_initialized) return;
  if (settings.autostart) {
    if (auto failure = login_item_.set_enabled(true))
      log::warn(log::kAgent, "could not enable launch at login: {}", *failure);
  }
  settings_.update([](Settings& s) { s.autostart_initialized = true; });
}

OpStatus SessionService::accept_policy() {
  std::lock_guard op(op_lock_);
  const std::optional<Policy> policy = store_.policy();
  if (!policy) return err(OpError::refused(op_code::kNoPolicy));
  const Generation g = store_.generation();
  if (auto r = endpoints::accept_policy(api_, policy->version); !r) return err(OpError::from(r.error()));
  if (auto r = refresh(g); !r) return err(OpError::from(r.error()));
  return Ok{};
}

void SessionService::sign_out() {
  std::unique_lock op(op_lock_, std::defer_lock);
  const bool locked = lock_cancelling(op, api_, requests_, clock_);
  timer_.end_for_sign_out(locked, kSignOutCallLimit);
  if (auto token = api_.load_refresh_token()) (void)endpoints::logout(api_, *token, {.time_limit = kSignOutCallLimit});
  api_.clear_session();
  store_.signed_out(std::nullopt);
}

OpStatus SessionService::refresh_data() {
  const Phase p = store_.phase();
  if (p == Phase::kLoading || p == Phase::kSignedOut || p == Phase::kNeedsPolicy) return Ok{};
  const Generation g = store_.generation();
  auto projects = fetch_projects();
  Result<void, ApiError> r = Ok{};
  if (!projects) {
    r = err(projects.error());
  } else {
    store_.projects_loaded(g, std::move(*projects));
    r = totals_.refresh();
  }
  if (!r) {
    note_failure(store_, g, r.error());
    return err(OpError::from(r.error()));
  }
  return Ok{};
}

OpStatus SessionService::set_pinned(const std::string& project_id, bool pinned) {
  const Generation g = store_.generation();
  auto r = pinned ? endpoints::pin_project(api_, project_id) : endpoints::unpin_project(api_, project_id);
  if (!r) return err(OpError::from(r.error()));
  auto projects = fetch_projects();
  if (!projects) return err(OpError::from(projects.error()));
  store_.projects_loaded(g, std::move(*projects));
  return Ok{};
}

OpResult<nlohmann::json> SessionService::pass_through(const std::string& method, const std::string& path,
                                                      const std::optional<nlohmann::json>& body) {
  if (!pass_through_allowed(method, path)) return err(OpError::refused(op_code::kNotAllowed));
  const Method m = method_of(method);
  std::optional<ojson> payload;
  if (body) payload = ojson::parse(body->dump());
  const Generation g = store_.generation();
  auto r = api_.request(m, path, payload);
  if (!r) {
    note_failure(store_, g, r.error());
    return err(OpError::from(r.error()));
  }
  store_.connection_changed(true);
  if (m != Method::kGet) (void)refresh_data();
  return std::move(r).value();
}

}  // namespace tq
