#include "state/state_store.h"

#include <cassert>

namespace tq {
namespace {

bool signed_in(Phase p) { return p == Phase::kReady || p == Phase::kRunning || p == Phase::kRecovery; }
// Phases a session refresh may load into.
bool loadable(Phase p) { return p == Phase::kLoading || p == Phase::kSignedOut || p == Phase::kNeedsPolicy; }

void place_open_entry(Snapshot& s, FoundEntry found) {
  s.running.reset();
  s.recovery.reset();
  if (auto* run = std::get_if<RunningInfo>(&found)) {
    s.running = std::move(*run);
    s.phase = Phase::kRunning;
  } else if (auto* offer = std::get_if<RecoveryInfo>(&found)) {
    s.recovery = std::move(*offer);
    s.phase = Phase::kRecovery;
  } else {
    s.phase = Phase::kReady;
  }
}

void forget_session(Snapshot& s) {
  s.phase = Phase::kSignedOut;
  s.user.reset();
  s.policy.reset();
  s.running.reset();
  s.recovery.reset();
  s.projects.clear();
  s.today_seconds = 0;
  s.week_seconds = 0;
  s.pending_idle.reset();
  s.last_shot.reset();
}

Transition transition_for(const FoundEntry& found) {
  if (std::holds_alternative<RunningInfo>(found)) return Transition::kEntryAdopted;
  if (std::holds_alternative<RecoveryInfo>(found)) return Transition::kRecoveryOffered;
  return Transition::kNoOpenEntry;
}

}  // namespace

std::string_view transition_name(Transition t) {
  switch (t) {
    case Transition::kSignedOut: return "signed_out";
    case Transition::kPolicyNeeded: return "policy_needed";
    case Transition::kSessionLoaded: return "session_loaded";
    case Transition::kProjectsLoaded: return "projects_loaded";
    case Transition::kTotalsLoaded: return "totals_loaded";
    case Transition::kNoOpenEntry: return "no_open_entry";
    case Transition::kEntryAdopted: return "entry_adopted";
    case Transition::kRecoveryOffered: return "recovery_offered";
    case Transition::kEntryStarted: return "entry_started";
    case Transition::kEntryStopped: return "entry_stopped";
    case Transition::kEntryResumed: return "entry_resumed";
    case Transition::kRecoveryClosed: return "recovery_closed";
    case Transition::kConnectionChanged: return "connection_changed";
    case Transition::kNoticeChanged: return "notice_changed";
    case Transition::kIdleDetected: return "idle_detected";
    case Transition::kIdleResolved: return "idle_resolved";
    case Transition::kShotRecorded: return "shot_recorded";
    case Transition::kShotDeleted: return "shot_deleted";
    case Transition::kScreenPermissionChanged: return "screen_permission_changed";
    case Transition::kUpdateAnnounced: return "update_announced";
    case Transition::kUpdateInstalling: return "update_installing";
    case Transition::kUpdateWithdrawn: return "update_withdrawn";
    case Transition::kSettingsChanged: return "settings_changed";
    case Transition::kManualQueueChanged: return "manual_queue_changed";
  }
  return "unknown";
}

StateStore::StateStore(Snapshot initial, std::function<int64_t()> server_offset)
    : server_offset_(std::move(server_offset)), state_(std::move(initial)) {
  assert(state_.phase == Phase::kLoading);
  check_invariants(state_);
}

void StateStore::check_invariants([[maybe_unused]] const Snapshot& s) {
  assert((s.phase == Phase::kRunning) == s.running.has_value());
  assert((s.phase == Phase::kRecovery) == s.recovery.has_value());
  assert(s.phase != Phase::kNeedsPolicy || (s.user && s.policy));
  assert(!signed_in(s.phase) || s.user);
  assert(s.phase != Phase::kLoading || !s.user);
  // Nothing of a session outlives it.
  assert(s.phase != Phase::kSignedOut ||
         (!s.user && !s.policy && s.projects.empty() && !s.pending_idle && !s.last_shot));
}

template <typename Change>
bool StateStore::apply(Transition t, Change&& change) {
  Snapshot copy;
  uint64_t number = 0;
  {
    std::lock_guard lk(state_m_);
    if (!change(state_)) return false;
    check_invariants(state_);
    copy = state_;
    copy.server_offset_ms = server_offset_();
    number = ++edits_;
  }
  deliver(number, std::move(copy), t);
  return true;
}

void StateStore::deliver(uint64_t number, Snapshot snapshot, Transition t) {
  // Transitions on several threads reach this point in any order, and the sink must see
  // them in the order they were made (the page keeps what came last). One thread at a time
  // delivers, in number order; a number not here yet is delivered by its own thread when
  // it arrives, with those after it. The deliverer gives up the role in the same critical
  // section in which it finds nothing left to deliver, so a state queued meanwhile is
  // never left waiting for a later transition.
  {
    std::lock_guard lk(emit_m_);
    waiting_.emplace(number, Pending{std::move(snapshot), t});
    if (delivering_) return;  // the delivering thread takes it in turn
    delivering_ = true;
  }
  while (true) {
    Pending next;
    {
      std::lock_guard lk(emit_m_);
      if (waiting_.empty() || waiting_.begin()->first != delivered_ + 1) {
        delivering_ = false;
        break;
      }
      delivered_ = waiting_.begin()->first;
      next = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    try {
      if (sink_) sink_(next.snapshot, next.transition);
    } catch (...) {
      std::lock_guard lk(emit_m_);
      delivering_ = false;
      throw;
    }
  }
  if (handoff_hook_) handoff_hook_();
}

// --- Reading ---

Snapshot StateStore::snapshot() const {
  std::lock_guard lk(state_m_);
  Snapshot s = state_;
  s.server_offset_ms = server_offset_();
  return s;
}

Phase StateStore::phase() const {
  std::lock_guard lk(state_m_);
  return state_.phase;
}

std::optional<RunningInfo> StateStore::running() const {
  std::lock_guard lk(state_m_);
  return state_.running;
}

std::optional<RecoveryInfo> StateStore::recovery() const {
  std::lock_guard lk(state_m_);
  return state_.recovery;
}

std::optional<Policy> StateStore::policy() const {
  std::lock_guard lk(state_m_);
  return state_.policy;
}

std::optional<PendingIdle> StateStore::pending_idle() const {
  std::lock_guard lk(state_m_);
  return state_.pending_idle;
}

std::optional<LastShot> StateStore::last_shot() const {
  std::lock_guard lk(state_m_);
  return state_.last_shot;
}

bool StateStore::online() const {
  std::lock_guard lk(state_m_);
  return state_.online;
}

ProjectRules StateStore::project_rules(std::string_view project_id) const {
  std::lock_guard lk(state_m_);
  for (const Project& p : state_.projects)
    if (p.id == project_id) return p.settings;
  return ProjectRules{};
}

std::string StateStore::project_name(std::string_view project_id) const {
  std::lock_guard lk(state_m_);
  for (const Project& p : state_.projects)
    if (p.id == project_id) return p.name;
  return {};
}

Generation StateStore::generation() const {
  std::lock_guard lk(state_m_);
  return generation_;
}

std::optional<std::string> StateStore::user_id() const {
  std::lock_guard lk(state_m_);
  if (!state_.user || !signed_in(state_.phase)) return std::nullopt;
  return state_.user->id;
}

// --- Session ---

Generation StateStore::new_session() {
  std::lock_guard lk(state_m_);
  return ++generation_;
}

void StateStore::signed_out(std::optional<std::string> notice) {
  apply(Transition::kSignedOut, [&](Snapshot& s) {
    ++generation_;
    forget_session(s);
    s.notice = std::move(notice);
    return true;
  });
}

bool StateStore::session_ended(Generation g, std::string notice) {
  return apply(Transition::kSignedOut, [&](Snapshot& s) {
    if (g != generation_ || s.phase == Phase::kSignedOut) return false;
    ++generation_;
    forget_session(s);
    s.notice = std::move(notice);
    return true;
  });
}

bool StateStore::policy_needed(Generation g, Me user, Policy policy) {
  return apply(Transition::kPolicyNeeded, [&](Snapshot& s) {
    if (g != generation_ || !loadable(s.phase)) return false;
    s.user = std::move(user);
    s.policy = std::move(policy);
    s.phase = Phase::kNeedsPolicy;
    return true;
  });
}

bool StateStore::session_loaded(Generation g, SessionData data) {
  return apply(Transition::kSessionLoaded, [&](Snapshot& s) {
    if (g != generation_ || !loadable(s.phase)) return false;
    s.user = std::move(data.user);
    s.projects = std::move(data.projects);
    s.today_seconds = data.today_seconds;
    s.week_seconds = data.week_seconds;
    s.totals_at_ms = data.totals_at_ms;
    place_open_entry(s, std::move(data.entry));
    return true;
  });
}

bool StateStore::projects_loaded(Generation g, std::vector<Project> projects) {
  return apply(Transition::kProjectsLoaded, [&](Snapshot& s) {
    if (g != generation_ || !signed_in(s.phase)) return false;
    s.projects = std::move(projects);
    return true;
  });
}

uint64_t StateStore::next_totals_request() {
  std::lock_guard lk(state_m_);
  return ++totals_requests_;
}

bool StateStore::totals_loaded(Generation g, uint64_t request, int64_t today_seconds, int64_t week_seconds,
                               int64_t at_ms) {
  return apply(Transition::kTotalsLoaded, [&](Snapshot& s) {
    if (g != generation_ || !signed_in(s.phase) || request <= totals_applied_) return false;
    totals_applied_ = request;
    s.today_seconds = today_seconds;
    s.week_seconds = week_seconds;
    s.totals_at_ms = at_ms;
    return true;
  });
}

// --- The open entry ---

bool StateStore::open_entry_found(Generation g, FoundEntry found) {
  const Transition t = transition_for(found);
  return apply(t, [&](Snapshot& s) {
    if (g != generation_ || !signed_in(s.phase)) return false;
    place_open_entry(s, std::move(found));
    return true;
  });
}

bool StateStore::entry_started(Generation g, RunningInfo entry) {
  return apply(Transition::kEntryStarted, [&](Snapshot& s) {
    if (g != generation_ || (s.phase != Phase::kReady && s.phase != Phase::kRecovery)) return false;
    s.running = std::move(entry);
    s.recovery.reset();
    s.phase = Phase::kRunning;
    s.online = true;
    s.notice.reset();
    return true;
  });
}

bool StateStore::entry_stopped(Generation g, const std::string& entry_id, std::optional<std::string> notice,
                               std::optional<bool> online) {
  return apply(Transition::kEntryStopped, [&](Snapshot& s) {
    if (g != generation_ || !s.running || s.running->entry_id != entry_id) return false;
    s.running.reset();
    s.phase = Phase::kReady;
    if (online) s.online = *online;
    if (notice) s.notice = std::move(notice);
    return true;
  });
}

bool StateStore::entry_resumed(Generation g, const std::string& entry_id, RunningInfo entry) {
  return apply(Transition::kEntryResumed, [&](Snapshot& s) {
    if (g != generation_ || !s.recovery || s.recovery->entry_id != entry_id) return false;
    s.running = std::move(entry);
    s.recovery.reset();
    s.phase = Phase::kRunning;
    return true;
  });
}

bool StateStore::recovery_closed(Generation g, const std::string& entry_id, std::optional<std::string> notice) {
  return apply(Transition::kRecoveryClosed, [&](Snapshot& s) {
    if (g != generation_ || !s.recovery || s.recovery->entry_id != entry_id) return false;
    s.recovery.reset();
    s.phase = Phase::kReady;
    if (notice) s.notice = std::move(notice);
    return true;
  });
}

// --- Everything else ---

void StateStore::connection_changed(bool online) {
  apply(Transition::kConnectionChanged, [&](Snapshot& s) {
    if (s.online == online) return false;
    s.online = online;
    return true;
  });
}

void StateStore::notice_changed(std::optional<std::string> text) {
  apply(Transition::kNoticeChanged, [&](Snapshot& s) {
    s.notice = std::move(text);
    return true;
  });
}

bool StateStore::notice_for(Generation g, std::string text) {
  return apply(Transition::kNoticeChanged, [&](Snapshot& s) {
    if (g != generation_) return false;
    s.notice = std::move(text);
    return true;
  });
}

bool StateStore::idle_detected(PendingIdle span) {
  return apply(Transition::kIdleDetected, [&](Snapshot& s) {
    if (!s.running || s.running->entry_id != span.entry_id) return false;
    s.pending_idle = std::move(span);
    return true;
  });
}

bool StateStore::idle_resolved(const PendingIdle& span) {
  return apply(Transition::kIdleResolved, [&](Snapshot& s) {
    if (s.pending_idle != span) return false;
    s.pending_idle.reset();
    return true;
  });
}

bool StateStore::shot_recorded(Generation g, LastShot shot) {
  return apply(Transition::kShotRecorded, [&](Snapshot& s) {
    if (g != generation_ || !signed_in(s.phase)) return false;
    s.last_shot = std::move(shot);
    return true;
  });
}

bool StateStore::shot_deleted(Generation g, const std::string& shot_id) {
  return apply(Transition::kShotDeleted, [&](Snapshot& s) {
    if (g != generation_ || !s.last_shot || s.last_shot->id != shot_id) return false;
    s.last_shot->status = "deleted";
    s.last_shot->deletable_until_ms.reset();
    return true;
  });
}

void StateStore::screen_permission_changed(bool allowed) {
  apply(Transition::kScreenPermissionChanged, [&](Snapshot& s) {
    if (s.screen_permission == allowed) return false;
    s.screen_permission = allowed;
    return true;
  });
}

void StateStore::update_announced(std::string version, InstallManager managed_by) {
  apply(Transition::kUpdateAnnounced, [&](Snapshot& s) {
    s.update = UpdateInfo{std::move(version), false, managed_by};
    return true;
  });
}

void StateStore::update_installing(std::string version, bool installing) {
  apply(Transition::kUpdateInstalling, [&](Snapshot& s) {
    s.update = UpdateInfo{std::move(version), installing};
    return true;
  });
}

void StateStore::update_withdrawn() {
  apply(Transition::kUpdateWithdrawn, [&](Snapshot& s) {
    if (!s.update) return false;
    s.update.reset();
    return true;
  });
}

void StateStore::settings_changed(Settings settings, uint64_t version) {
  apply(Transition::kSettingsChanged, [&](Snapshot& s) {
    if (version <= settings_version_) return false;
    settings_version_ = version;
    if (s.settings == settings) return false;
    s.settings = std::move(settings);
    return true;
  });
}

void StateStore::manual_queue_changed(uint64_t queued, uint64_t version) {
  apply(Transition::kManualQueueChanged, [&](Snapshot& s) {
    if (version <= queue_version_) return false;
    queue_version_ = version;
    if (s.queued_manual == queued) return false;
    s.queued_manual = queued;
    return true;
  });
}

}  // namespace tq
