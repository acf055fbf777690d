#pragma once
// The one owner of the Snapshot. Every change is one of a closed set of named
// transitions, each keeping the invariants between phase, running entry, recovery, pending
// idle and the session's data (checked in debug builds). Everything else reads copies.
//
// Delivery: each transition numbers its result under the state lock; results reach the
// sink strictly in that order, one at a time, with no lock held while the sink runs.
// When transitions race, the sink may run for one of them on another transitioning
// thread, after that transition returned.
//
// Session generation: sign-in and sign-out start a new generation. Transitions that apply
// a server answer take the generation the request was made under and change nothing when
// it is no longer current, so an answer that arrives after a sign-out or a new sign-in is
// dropped.
//
// Locks: `state_m_` and `emit_m_` are leaves, held briefly, never across the sink.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/snapshot.h"

namespace tq {

enum class Transition {
  kSignedOut,
  kPolicyNeeded,
  kSessionLoaded,
  kProjectsLoaded,
  kTotalsLoaded,
  kNoOpenEntry,
  kEntryAdopted,
  kRecoveryOffered,
  kEntryStarted,
  kEntryStopped,
  kEntryResumed,
  kRecoveryClosed,
  kConnectionChanged,
  kNoticeChanged,
  kIdleDetected,
  kIdleResolved,
  kShotRecorded,
  kShotDeleted,
  kScreenPermissionChanged,
  kUpdateAnnounced,
  kUpdateInstalling,
  kUpdateWithdrawn,
  kSettingsChanged,
  kManualQueueChanged,
};
std::string_view transition_name(Transition t);

using Generation = uint64_t;
// Receives every state in transition order, with the transition that made it.
using StateSink = std::function<void(const Snapshot&, Transition)>;

// What the open-entry check found: nothing open, an entry to adopt as running, or one to
// offer for recovery.
using FoundEntry = std::variant<std::monostate, RunningInfo, RecoveryInfo>;

// What a session refresh loaded.
struct SessionData {
  Me user;
  std::vector<Project> projects;  // pinned first
  int64_t today_seconds = 0;
  int64_t week_seconds = 0;
  int64_t totals_at_ms = 0;
  FoundEntry entry;
};

class StateStore {
 public:
  // `initial` must be a loading state; `server_offset` is read into every copy.
  StateStore(Snapshot initial, std::function<int64_t()> server_offset);
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  // Set once, before the first transition.
  void set_sink(StateSink sink) { sink_ = std::move(sink); }
  // Tests only: runs on the delivering thread right after it handed delivery on.
  void set_handoff_hook(std::function<void()> hook) { handoff_hook_ = std::move(hook); }

  // --- Reading (each copies under the lock) ---
  Snapshot snapshot() const;
  Phase phase() const;
  std::optional<RunningInfo> running() const;
  std::optional<RecoveryInfo> recovery() const;
  std::optional<Policy> policy() const;
  std::optional<PendingIdle> pending_idle() const;
  std::optional<LastShot> last_shot() const;
  bool online() const;
  // The rules of a listed project, or the defaults when it is not listed.
  ProjectRules project_rules(std::string_view project_id) const;
  std::string project_name(std::string_view project_id) const;
  int64_t server_offset_ms() const { return server_offset_(); }
  Generation generation() const;
  // The id of the user whose session is in use (ready, running or recovery); nothing
  // while loading, signed out or asked for the policy.
  std::optional<std::string> user_id() const;

  // --- Session ---
  // A sign-in is under way: answers to the previous session's requests are dropped.
  Generation new_session();
  // Signed out, with an optional notice. Forgets everything of the session: user, policy,
  // projects, totals, the running entry, the recovery offer, an undecided idle span and the
  // last screenshot. Starts a new generation.
  void signed_out(std::optional<std::string> notice);
  // The server ended the session of generation `g`: signed out with `notice`, unless
  // another session has begun since or nobody is signed in.
  bool session_ended(Generation g, std::string notice);
  bool policy_needed(Generation g, Me user, Policy policy);
  // A refreshed session in one step: user, projects, totals and the open entry, which
  // decides the phase. Only while loading, signed out or asked for the policy: a session
  // already in use is never loaded over.
  bool session_loaded(Generation g, SessionData data);
  bool projects_loaded(Generation g, std::vector<Project> projects);
  // A request's sequence number, taken before it is sent: an answer older than one
  // already applied changes nothing.
  uint64_t next_totals_request();
  bool totals_loaded(Generation g, uint64_t request, int64_t today_seconds, int64_t week_seconds, int64_t at_ms);

  // --- The open entry ---
  // The open-entry check outside a session refresh (a start refused as "timer_running").
  bool open_entry_found(Generation g, FoundEntry found);
  bool entry_started(Generation g, RunningInfo entry);
  // Ends the running entry when it is still `entry_id`. `online` when given sets the
  // connection state; `notice` replaces the notice (nothing clears it).
  bool entry_stopped(Generation g, const std::string& entry_id, std::optional<std::string> notice,
                     std::optional<bool> online = std::nullopt);
  bool entry_resumed(Generation g, const std::string& entry_id, RunningInfo entry);
  bool recovery_closed(Generation g, const std::string& entry_id, std::optional<std::string> notice);

  // --- Everything else ---
  void connection_changed(bool online);  // emits only on a change
  void notice_changed(std::optional<std::string> text);
  // A notice about the session of generation `g` (a sync's verdict): dropped once another
  // session has begun.
  bool notice_for(Generation g, std::string text);
  // A span of the running entry the user was away for.
  bool idle_detected(PendingIdle span);
  // Clears the span when it is still `span` (a newer one stays).
  bool idle_resolved(const PendingIdle& span);
  bool shot_recorded(Generation g, LastShot shot);
  bool shot_deleted(Generation g, const std::string& shot_id);
  void screen_permission_changed(bool allowed);  // emits only on a change
  void update_announced(std::string version, InstallManager managed_by = InstallManager::kSelf);
  void update_installing(std::string version, bool installing);
  void update_withdrawn();
  // Newest wins: a settings version older than one already applied changes nothing.
  void settings_changed(Settings settings, uint64_t version);
  // Newest wins, as for settings: the count of queue version `version`.
  void manual_queue_changed(uint64_t queued, uint64_t version);

 private:
  // Runs `change` under the lock; when it returns true, checks the invariants and
  // delivers the result.
  template <typename Change>
  bool apply(Transition t, Change&& change);
  void deliver(uint64_t number, Snapshot snapshot, Transition t);
  static void check_invariants(const Snapshot& s);

  const std::function<int64_t()> server_offset_;
  StateSink sink_;
  std::function<void()> handoff_hook_;

  mutable std::mutex state_m_;
  Snapshot state_;                  // GUARDED_BY(state_m_)
  uint64_t edits_ = 0;              // GUARDED_BY(state_m_)
  Generation generation_ = 1;       // GUARDED_BY(state_m_)
  uint64_t settings_version_ = 0;   // GUARDED_BY(state_m_)
  uint64_t totals_requests_ = 0;    // GUARDED_BY(state_m_)
  uint64_t totals_applied_ = 0;     // GUARDED_BY(state_m_)
  uint64_t queue_version_ = 0;      // GUARDED_BY(state_m_)

  struct Pending {
    Snapshot snapshot;
    Transition transition;
  };
  std::mutex emit_m_;                     // never held while the sink runs
  std::map<uint64_t, Pending> waiting_;   // GUARDED_BY(emit_m_): by edit number
  uint64_t delivered_ = 0;                // GUARDED_BY(emit_m_)
  bool delivering_ = false;               // GUARDED_BY(emit_m_)
};

}  // namespace tq
