#pragma once
// The development server's state machine: every endpoint the agent and its page call,
// the demo workspace, and the control operations for tests and demos. One mutex guards
// the whole world; every call runs under it from start to end, so a call is atomic and
// an idempotent replay can never race its original.
//
// Time comes from the injected Clock plus a shift the control interface sets, so tests
// drive token expiry and the silence close with a VirtualClock.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev_model.h"
#include "dev_types.h"
#include "util/clock.h"

namespace tq::dev {

class DevService {
 public:
  // REQUIRES: `clock` outlives the service.
  DevService(Clock& clock, DevConfig config);

  // Handles one call; thread-safe.
  Reply handle(const Call& call);

  // What the HTTP layer does with a request before it reaches handle(): control paths
  // always pass; others are dropped while offline or answered with a 5xx while a failure
  // count is set.
  // A fault rule (POST /_control/faults) can also fail a request with a 5xx or 429, with
  // or without the error body; lose its answer after applying it (kLose); or apply it and
  // hold the answer for `delay_ms` of real time, past the client's time limit (kSlow).
  struct Gate {
    enum Kind { kPass, kDrop, kFail, kLose, kSlow } kind = kPass;
    int status = 0;
    bool error_body = true;
    int delay_ms = 0;
  };
  Gate gate(std::string_view method, std::string_view path);

  // The server's clock (the injected clock plus the control shift), in ms.
  int64_t now_ms() const;
  void set_base_url(std::string url);
  DevConfig config() const;

  static bool is_control_path(std::string_view path);

  // Handler context: the call, the path parameters, the parsed body and, on
  // authenticated routes, the caller.
  struct Ctx {
    const Call& call;
    std::vector<std::string> params;
    ojson body;
    User* user = nullptr;
    Session* session = nullptr;
    int64_t now = 0;
  };
  using Handler = Reply (DevService::*)(Ctx&);

 private:
  // Seeding (service_seed.cpp).
  void seed_locked();

  // Routing and common checks (service_core.cpp).
  Reply dispatch_locked(const Call& call, int64_t now);
  std::optional<Reply> authenticate_locked(Ctx& ctx);
  std::string new_id(std::string_view prefix);
  static std::string new_secret();

  // Auth, policy and devices (service_auth.cpp).
  Reply login(Ctx& c);
  Reply refresh(Ctx& c);
  Reply logout(Ctx& c);
  Reply me(Ctx& c);
  Reply policy_get(Ctx& c);
  Reply policy_accept(Ctx& c);
  Reply device_register(Ctx& c);
  Reply devices_list(Ctx& c);
  Reply device_revoke(Ctx& c);
  ojson issue_tokens_locked(Session& s, int64_t now);
  ojson me_json(const User& u) const;
  void revoke_device_locked(Device& d);

  // Projects, users, teams, workspace (service_projects.cpp).
  Reply projects_mine(Ctx& c);
  Reply projects_all(Ctx& c);
  Reply project_create(Ctx& c);
  Reply pin_put(Ctx& c);
  Reply pin_delete(Ctx& c);
  Reply member_add(Ctx& c);
  Reply member_remove(Ctx& c);
  Reply project_archive(Ctx& c);
  Reply project_unarchive(Ctx& c);
  Reply users_list(Ctx& c);
  Reply teams_list(Ctx& c);
  Reply workspace_get(Ctx& c);
  ojson project_json(const Project& p, const User* viewer) const;
  bool can_manage(const User& u, const Project& p) const;
  bool manages_team(const User& u, const std::string& team_id) const;
  Project& member_project_locked(Ctx& c, const std::string& id);

  // Entries (service_entries.cpp).
  Reply entry_start(Ctx& c);
  Reply entry_stop(Ctx& c);
  Reply entry_open(Ctx& c);
  Reply entry_heartbeat(Ctx& c);
  Reply entry_adjust(Ctx& c);
  Reply entry_totals(Ctx& c);
  Reply entry_recent(Ctx& c);
  Reply entry_patch(Ctx& c);
  Reply entry_delete(Ctx& c);
  Reply entry_manual(Ctx& c);
  Reply entry_approve(Ctx& c);
  Reply entry_reject(Ctx& c);
  Entry& own_entry_locked(Ctx& c, const std::string& id);
  Entry* open_entry_locked(const std::string& user_id);
  void close_entry_locked(Entry& e, int64_t at, std::string reason);
  void close_project_entries_locked(const std::string& project_id,
                                    const std::optional<std::string>& user_id,
                                    const std::string& reason, int64_t now);
  void sweep_silence_locked(int64_t now);
  bool overlaps_locked(const std::string& user_id, int64_t from, int64_t to,
                       const std::string& except_id, int64_t now) const;
  bool locked(const Entry& e) const;
  ojson entry_json(const Entry& e, const Ctx* c, int64_t now) const;

  // Offline sync (service_sync.cpp).
  Reply entry_sync(Ctx& c);

  // Screenshots (service_screens.cpp).
  Reply shot_presign(Ctx& c);
  Reply shot_upload(Ctx& c);
  Reply shot_confirm(Ctx& c);
  Reply shot_missing(Ctx& c);
  Reply shot_delete(Ctx& c);
  Screenshot& own_shot_locked(Ctx& c, const std::string& id);

  // Updates (service_control.cpp).
  Reply agent_update(Ctx& c);

  // Control interface (service_control.cpp).
  Reply ctl_state(Ctx& c);
  Reply ctl_screenshot_image(Ctx& c);
  Reply ctl_offline(Ctx& c);
  Reply ctl_fail(Ctx& c);
  Reply ctl_faults_add(Ctx& c);
  Reply ctl_faults_get(Ctx& c);
  Reply ctl_faults_clear(Ctx& c);
  Reply ctl_applied(Ctx& c);
  ojson faults_json() const;
  // Keeps what an authenticated mutating call did, for judging that no body was applied
  // twice (GET /_control/applied).
  void record_applied_locked(const Ctx& c, const Reply& reply, const std::string& print);
  Reply ctl_clock(Ctx& c);
  Reply ctl_clock_get(Ctx& c);
  Reply ctl_release_put(Ctx& c);
  Reply ctl_release_delete(Ctx& c);
  Reply ctl_revoke_device(Ctx& c);
  Reply ctl_lock(Ctx& c);
  Reply ctl_policy(Ctx& c);
  Reply ctl_reset(Ctx& c);

  Clock& clock_;
  std::atomic<int64_t> shift_ms_{0};

  mutable std::mutex m_;  // guards everything below
  DevConfig config_;
  World w_;
  bool offline_ = false;
  int fail_remaining_ = 0;
  int fail_status_ = 503;
  std::vector<FaultRule> faults_;
  // Set by a handler whose success changed nothing (a stop of a closed entry, a heartbeat
  // for one): such a call is recorded as applied without effect.
  bool no_effect_ = false;

  friend struct Routes;
};

}  // namespace tq::dev
