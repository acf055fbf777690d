// Routing, authentication and idempotency: what every call goes through.

#include <fnmatch.h>

#include <random>

#include <fmt/format.h>

#include "body_fields.h"
#include "dev_service.h"

namespace tq::dev {

namespace {

enum class Access { kPublic, kUser, kControl };

struct Route {
  const char* method;
  std::vector<std::string_view> segments;  // ":" marks a parameter
  DevService::Handler handler;
  Access access;
  bool raw_body = false;       // the body is bytes, not JSON
  bool natural_idem = false;   // idempotent by its own key; skips the stored replies
};

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool match(const Route& r, const std::vector<std::string_view>& segs,
           std::vector<std::string>& params) {
  if (r.segments.size() != segs.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (r.segments[i] == ":") {
      if (segs[i].empty()) return false;
      found.emplace_back(segs[i]);
    } else if (r.segments[i] != segs[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

// The operation an idempotency key names: the body without the moment of sending.
std::string fingerprint(const Call& call) {
  auto parsed = nlohmann::json::parse(call.body, nullptr, false);
  if (parsed.is_discarded()) return call.body;
  if (parsed.is_object()) parsed.erase("client_now");
  return parsed.dump();  // keys sorted: order carries no meaning
}

}  // namespace

struct Routes {
  using S = DevService;
  static const std::vector<Route>& all() {
    static const std::vector<Route> routes = {
        {"POST", {"v1", "auth", "login"}, &S::login, Access::kPublic},
        {"POST", {"v1", "auth", "refresh"}, &S::refresh, Access::kPublic},
        {"POST", {"v1", "auth", "logout"}, &S::logout, Access::kPublic},
        {"GET", {"v1", "me"}, &S::me, Access::kUser},
        {"GET", {"v1", "policy"}, &S::policy_get, Access::kUser},
        {"POST", {"v1", "policy", "accept"}, &S::policy_accept, Access::kUser},
        {"POST", {"v1", "devices", "register"}, &S::device_register, Access::kUser},
        {"GET", {"v1", "devices"}, &S::devices_list, Access::kUser},
        {"DELETE", {"v1", "devices", ":"}, &S::device_revoke, Access::kUser},
        {"GET", {"v1", "projects", "mine"}, &S::projects_mine, Access::kUser},
        {"GET", {"v1", "projects"}, &S::projects_all, Access::kUser},
        {"POST", {"v1", "projects"}, &S::project_create, Access::kUser},
        {"PUT", {"v1", "projects", ":", "pin"}, &S::pin_put, Access::kUser},
        {"DELETE", {"v1", "projects", ":", "pin"}, &S::pin_delete, Access::kUser},
        {"POST", {"v1", "projects", ":", "members"}, &S::member_add, Access::kUser},
        {"DELETE", {"v1", "projects", ":", "members", ":"}, &S::member_remove, Access::kUser},
        {"POST", {"v1", "projects", ":", "archive"}, &S::project_archive, Access::kUser},
        {"POST", {"v1", "projects", ":", "unarchive"}, &S::project_unarchive, Access::kUser},
        {"GET", {"v1", "users"}, &S::users_list, Access::kUser},
        {"GET", {"v1", "teams"}, &S::teams_list, Access::kUser},
        {"GET", {"v1", "workspace"}, &S::workspace_get, Access::kUser},
        {"POST", {"v1", "entries", "start"}, &S::entry_start, Access::kUser},
        {"POST", {"v1", "entries", "manual"}, &S::entry_manual, Access::kUser},
        {"GET", {"v1", "entries", "open"}, &S::entry_open, Access::kUser},
        {"GET", {"v1", "entries", "totals"}, &S::entry_totals, Access::kUser},
        {"GET", {"v1", "entries", "recent"}, &S::entry_recent, Access::kUser},
        {"POST", {"v1", "entries", ":", "stop"}, &S::entry_stop, Access::kUser},
        {"POST", {"v1", "entries", ":", "heartbeat"}, &S::entry_heartbeat, Access::kUser},
        {"POST", {"v1", "entries", ":", "sync"}, &S::entry_sync, Access::kUser},
        {"POST", {"v1", "entries", ":", "adjustments"}, &S::entry_adjust, Access::kUser},
        {"POST", {"v1", "entries", ":", "approve"}, &S::entry_approve, Access::kUser},
        {"POST", {"v1", "entries", ":", "reject"}, &S::entry_reject, Access::kUser},
        {"PATCH", {"v1", "entries", ":"}, &S::entry_patch, Access::kUser},
        {"DELETE", {"v1", "entries", ":"}, &S::entry_delete, Access::kUser},
        {"POST", {"v1", "screenshots", "presign"}, &S::shot_presign, Access::kUser, false, true},
        {"POST", {"v1", "screenshots", "missing"}, &S::shot_missing, Access::kUser},
        {"POST", {"v1", "screenshots", ":", "confirm"}, &S::shot_confirm, Access::kUser},
        {"DELETE", {"v1", "screenshots", ":"}, &S::shot_delete, Access::kUser},
        {"GET", {"v1", "agent", "update", ":", ":", ":"}, &S::agent_update, Access::kPublic},
        {"PUT", {"storage", "shots", ":"}, &S::shot_upload, Access::kPublic, true},
        {"GET", {"_control", "state"}, &S::ctl_state, Access::kControl},
        {"GET", {"_control", "screenshots", ":", "image"}, &S::ctl_screenshot_image, Access::kControl},
        {"POST", {"_control", "offline"}, &S::ctl_offline, Access::kControl},
        {"POST", {"_control", "fail"}, &S::ctl_fail, Access::kControl},
        {"GET", {"_control", "faults"}, &S::ctl_faults_get, Access::kControl},
        {"POST", {"_control", "faults"}, &S::ctl_faults_add, Access::kControl},
        {"DELETE", {"_control", "faults"}, &S::ctl_faults_clear, Access::kControl},
        {"GET", {"_control", "applied"}, &S::ctl_applied, Access::kControl},
        {"GET", {"_control", "clock"}, &S::ctl_clock_get, Access::kControl},
        {"POST", {"_control", "clock"}, &S::ctl_clock, Access::kControl},
        {"POST", {"_control", "release"}, &S::ctl_release_put, Access::kControl},
        {"DELETE", {"_control", "release"}, &S::ctl_release_delete, Access::kControl},
        {"POST", {"_control", "devices", ":", "revoke"}, &S::ctl_revoke_device, Access::kControl},
        {"POST", {"_control", "lock"}, &S::ctl_lock, Access::kControl},
        {"POST", {"_control", "policy"}, &S::ctl_policy, Access::kControl},
        {"POST", {"_control", "reset"}, &S::ctl_reset, Access::kControl},
    };
    return routes;
  }
};

DevService::DevService(Clock& clock, DevConfig config) : clock_(clock), config_(std::move(config)) {
  std::lock_guard lk(m_);
  seed_locked();
}

int64_t DevService::now_ms() const { return clock_.now_ms() + shift_ms_.load(); }

void DevService::set_base_url(std::string url) {
  std::lock_guard lk(m_);
  config_.base_url = std::move(url);
}

DevConfig DevService::config() const {
  std::lock_guard lk(m_);
  return config_;
}

bool DevService::is_control_path(std::string_view path) {
  return path.starts_with("/_control/");
}

DevService::Gate DevService::gate(std::string_view method, std::string_view path) {
  if (is_control_path(path)) return {};
  std::lock_guard lk(m_);
  if (offline_) return {Gate::kDrop, 0};
  if (fail_remaining_ > 0) {
    --fail_remaining_;
    return {Gate::kFail, fail_status_};
  }
  // The first armed rule that matches takes the request; a spent rule goes.
  const std::string p(path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (fnmatch(it->path.c_str(), p.c_str(), 0) != 0) continue;
    Gate g;
    if (it->kind == "status") {
      g = {Gate::kFail, it->status, it->error_body, 0};
    } else if (it->kind == "lost") {
      g = {Gate::kLose, 0, true, 0};
    } else {
      g = {Gate::kSlow, 0, true, it->delay_ms};
    }
    if (--it->count <= 0) faults_.erase(it);
    return g;
  }
  return {};
}

Reply DevService::handle(const Call& call) {
  std::lock_guard lk(m_);
  const int64_t now = now_ms();
  try {
    return dispatch_locked(call, now);
  } catch (const Refusal& r) {
    return r.reply;
  }
}

Reply DevService::dispatch_locked(const Call& call, int64_t now) {
  sweep_silence_locked(now);

  const auto segs = split_path(call.path);
  const Route* route = nullptr;
  bool path_known = false;
  std::vector<std::string> params;
  for (const Route& r : Routes::all()) {
    std::vector<std::string> p;
    if (!match(r, segs, p)) continue;
    path_known = true;
    if (call.method == r.method) {
      route = &r;
      params = std::move(p);
      break;
    }
  }
  if (!route) {
    if (path_known) return Reply::error(405, "method_not_allowed", "Method not allowed.");
    return Reply::error(404, "not_found", "No such endpoint.");
  }

  Ctx ctx{call, std::move(params), nullptr, nullptr, nullptr, now};
  if (!route->raw_body && !call.body.empty()) {
    ctx.body = ojson::parse(call.body, nullptr, false);
    if (ctx.body.is_discarded()) return Reply::error(400, "invalid_json", "The body is not JSON.");
  }
  if (route->access == Access::kUser) {
    if (auto denied = authenticate_locked(ctx)) return *denied;
  }

  const bool stored_idem = route->access == Access::kUser && !route->natural_idem &&
                           call.method != "GET" && !call.idempotency_key.empty();
  std::pair<std::string, std::string> idem_key;
  std::string print;
  if (stored_idem) {
    idem_key = {ctx.user->id, call.idempotency_key};
    print = fingerprint(call);
    auto it = w_.idempotency.find(idem_key);
    if (it != w_.idempotency.end()) {
      const StoredReply& s = it->second;
      if (s.method == call.method && s.path == call.path && s.fingerprint == print) {
        return s.reply;
      }
      ++w_.idempotency_conflicts;
      Reply conflict = Reply::error(422, "idempotency_key_reused",
                                    "This Idempotency-Key was already used for a different request.");
      record_applied_locked(ctx, conflict, print);
      return conflict;
    }
  }

  Reply reply;
  no_effect_ = false;
  try {
    reply = (this->*route->handler)(ctx);
  } catch (const Refusal& r) {
    reply = r.reply;
  }
  if (stored_idem && reply.status < 500) {
    w_.idempotency[idem_key] = StoredReply{call.method, call.path, print, reply};
  }
  if (route->access == Access::kUser && call.method != "GET") {
    record_applied_locked(ctx, reply, stored_idem ? print : fingerprint(call));
  }
  return reply;
}

void DevService::record_applied_locked(const Ctx& c, const Reply& reply, const std::string& print) {
  AppliedRequest a;
  a.seq = w_.applied.size() + 1;
  a.at_ms = c.now;
  a.user_id = c.user ? c.user->id : "";
  a.method = c.call.method;
  a.path = c.call.path;
  a.idempotency_key = c.call.idempotency_key;
  a.body = print;
  a.status = reply.status;
  a.effect = reply.status >= 200 && reply.status < 300 && !no_effect_;
  w_.applied.push_back(std::move(a));
}

std::optional<Reply> DevService::authenticate_locked(Ctx& ctx) {
  const std::string& h = ctx.call.authorization;
  static constexpr std::string_view kBearer = "Bearer ";
  if (!h.starts_with(kBearer)) {
    return Reply::error(401, "unauthorized", "Sign in to continue.");
  }
  auto it = w_.access_tokens.find(h.substr(kBearer.size()));
  if (it == w_.access_tokens.end()) {
    return Reply::error(401, "unauthorized", "The access token is not valid.");
  }
  if (ctx.now >= it->second.expires_ms) {
    return Reply::error(401, "token_expired", "The access token has expired.");
  }
  auto s = w_.sessions.find(it->second.session_id);
  if (s == w_.sessions.end() || s->second.ended) {
    return Reply::error(401, "unauthorized", "The session has ended.");
  }
  auto u = w_.users.find(s->second.user_id);
  if (u == w_.users.end() || u->second.status != "active") {
    return Reply::error(401, "unauthorized", "The account is not active.");
  }
  ctx.session = &s->second;
  ctx.user = &u->second;
  return std::nullopt;
}

std::string DevService::new_id(std::string_view prefix) {
  return fmt::format("{}_{:06}", prefix, w_.next_id++);
}

std::string DevService::new_secret() {
  static thread_local std::random_device rd;
  std::string out;
  for (int i = 0; i < 8; ++i) out += fmt::format("{:08x}", static_cast<uint32_t>(rd()));
  return out;
}

}  // namespace tq::dev
