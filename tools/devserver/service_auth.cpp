// Sign-in, token renewal, sign-out, the policy and devices.

#include <algorithm>
#include <cctype>

#include "body_fields.h"
#include "dev_service.h"

namespace tq::dev {

namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}
}  // namespace

ojson DevService::me_json(const User& u) const {
  ojson j;
  j["id"] = u.id;
  j["email"] = u.email;
  j["name"] = u.name;
  j["role"] = u.role;
  j["policy_version"] = w_.policy.version;
  j["policy_accepted"] = u.policy_accepted == w_.policy.version;
  j["workspace"] = {{"id", w_.workspace_id}, {"name", w_.workspace_name}};
  return j;
}

// A fresh access token and the next refresh token of the chain; the previous refresh
// token stops working at once (single use).
ojson DevService::issue_tokens_locked(Session& s, int64_t now) {
  if (!s.refresh_token.empty()) w_.refresh_tokens.erase(s.refresh_token);
  const std::string access = new_secret();
  w_.access_tokens[access] = AccessToken{s.id, now + config_.access_ttl.count() * 1000};
  s.refresh_token = new_secret();
  s.refresh_expires_ms = now + config_.refresh_ttl.count() * 1000;
  w_.refresh_tokens[s.refresh_token] = s.id;
  return ojson{{"access_token", access}, {"refresh_token", s.refresh_token}};
}

Reply DevService::login(Ctx& c) {
  const std::string email = lower(req_string(c.body, "email"));
  const std::string password = req_string(c.body, "password");
  const auto device_id = opt_string(c.body, "device_id");

  User* user = nullptr;
  for (auto& [id, u] : w_.users) {
    if (lower(u.email) == email) user = &u;
  }
  if (!user || user->status != "active" || user->password.empty() ||
      user->password != password) {
    return Reply::error(401, "invalid_credentials", "Wrong email or password.");
  }
  if (device_id) {
    auto d = w_.devices.find(*device_id);
    if (d == w_.devices.end() || d->second.user_id != user->id || d->second.revoked) {
      return Reply::error(403, "device_revoked",
                          "This computer was removed from your account.");
    }
  }
  Session s;
  s.id = new_id("ses");
  s.user_id = user->id;
  s.device_id = device_id;
  Session& stored = w_.sessions[s.id] = std::move(s);
  ojson answer = issue_tokens_locked(stored, c.now);
  answer["user"] = me_json(*user);
  return Reply::ok(std::move(answer));
}

Reply DevService::refresh(Ctx& c) {
  const std::string token = req_string(c.body, "refresh_token");
  auto it = w_.refresh_tokens.find(token);
  if (it == w_.refresh_tokens.end()) {
    return Reply::error(401, "invalid_refresh_token", "Your session has ended.");
  }
  Session& s = w_.sessions.at(it->second);
  const bool device_gone = s.device_id && w_.devices.at(*s.device_id).revoked;
  const auto user = w_.users.find(s.user_id);
  if (s.ended || device_gone || c.now >= s.refresh_expires_ms ||
      user->second.status != "active") {
    w_.refresh_tokens.erase(it);
    s.ended = true;
    return Reply::error(401, "invalid_refresh_token", "Your session has ended.");
  }
  return Reply::ok(issue_tokens_locked(s, c.now));
}

Reply DevService::logout(Ctx& c) {
  const std::string token = req_string(c.body, "refresh_token");
  auto it = w_.refresh_tokens.find(token);
  if (it != w_.refresh_tokens.end()) {
    w_.sessions.at(it->second).ended = true;
    w_.refresh_tokens.erase(it);
  }
  // The same answer whether or not the token was known.
  return Reply::ok(ojson{{"ok", true}});
}

Reply DevService::me(Ctx& c) { return Reply::ok(me_json(*c.user)); }

Reply DevService::policy_get(Ctx&) {
  return Reply::ok(ojson{{"version", w_.policy.version}, {"text", w_.policy.text}});
}

Reply DevService::policy_accept(Ctx& c) {
  const std::string version = req_string(c.body, "policy_version");
  if (version != w_.policy.version) {
    return Reply::error(409, "policy_outdated",
                        "A newer tracking policy was published. Please read it again.");
  }
  c.user->policy_accepted = version;
  return Reply::ok(ojson{{"accepted", true}, {"policy_version", version}});
}

Reply DevService::device_register(Ctx& c) {
  std::string name = req_string(c.body, "name");
  const std::string os = req_string(c.body, "os");
  const std::string version = req_string(c.body, "agent_version");
  if (name.empty()) name = "This computer";
  Device d;
  d.id = new_id("dev");
  d.user_id = c.user->id;
  d.name = std::move(name);
  d.os = os;
  d.agent_version = version;
  d.registered_ms = c.now;
  const std::string id = d.id;
  w_.devices[id] = std::move(d);
  // The session is now bound to the device; the tokens of the answer replace the old pair.
  c.session->device_id = id;
  ojson answer;
  answer["device"] = {{"id", id}};
  ojson tokens = issue_tokens_locked(*c.session, c.now);
  answer["access_token"] = tokens["access_token"];
  answer["refresh_token"] = tokens["refresh_token"];
  return Reply::created(std::move(answer));
}

Reply DevService::devices_list(Ctx& c) {
  ojson list = ojson::array();
  for (const auto& [id, d] : w_.devices) {
    if (c.user->role != "admin" && d.user_id != c.user->id) continue;
    list.push_back({{"id", d.id},
                    {"user_id", d.user_id},
                    {"name", d.name},
                    {"os", d.os},
                    {"agent_version", d.agent_version},
                    {"registered_at", wire_time(d.registered_ms)},
                    {"revoked", d.revoked}});
  }
  return Reply::ok(std::move(list));
}

void DevService::revoke_device_locked(Device& d) {
  d.revoked = true;
  for (auto& [id, s] : w_.sessions) {
    if (s.device_id == d.id && !s.ended) {
      s.ended = true;
      w_.refresh_tokens.erase(s.refresh_token);
    }
  }
}

Reply DevService::device_revoke(Ctx& c) {
  auto it = w_.devices.find(c.params[0]);
  if (it == w_.devices.end()) return Reply::error(404, "not_found", "No such device.");
  if (c.user->role != "admin" && it->second.user_id != c.user->id) {
    return Reply::error(403, "forbidden", "Not allowed.");
  }
  revoke_device_locked(it->second);
  return Reply::ok(ojson{{"id", it->first}, {"revoked", true}});
}

}  // namespace tq::dev
