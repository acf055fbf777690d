#pragma once
// A Tracker on virtual time with every platform service faked, its files in a fresh
// directory, and every emitted snapshot recorded. Add new services' fakes here so that
// tests building trackers need no change.

#include <memory>
#include <mutex>
#include <vector>

#include "app/reactions.h"
#include "backend/fake/fake_input_monitor.h"
#include "backend/fake/fake_login_item.h"
#include "backend/fake/fake_notifier.h"
#include "backend/fake/fake_screen_source.h"
#include "backend/fake/fake_system_info.h"
#include "backend/fake/memory_session_store.h"
#include "support/test_support.h"
#include "tracker/tracker.h"
#include "util/virtual_clock.h"

namespace tq::test {

inline constexpr int64_t kT0 = 1'714'557'600'000;  // 2024-05-01T10:00:00Z

struct TrackerFixture {
  explicit TrackerFixture(int64_t start_ms = kT0) : clock(start_ms) {}

  TrackerConfig config(const std::string& base_url = "http://127.0.0.1:9") const {
    ApiConfig api{base_url};
    api.total_timeout = total_timeout;
    return TrackerConfig{dir / "settings.json", api, "https://app.example.test", "0.1.0", "linux"};
  }
  TrackerServices services() { return TrackerServices{clock, screen, login_item, session_store, notifier, system_info, input}; }

  // Builds the tracker; the sink records every snapshot.
  Tracker& make(const std::string& base_url = "http://127.0.0.1:9") {
    tracker = std::make_unique<Tracker>(config(base_url), services(), [this](const Snapshot& s, Transition t) {
      std::lock_guard lk(m);
      emitted_.push_back(s);
      transitions_.push_back(t);
      reactions.on_state(s, t);
    });
    return *tracker;
  }
  // Puts the tracker in a signed-in session, as a session refresh would: `projects`, and the
  // open entry `entry` running, offered for recovery, or none. Signs out first when a
  // session is in use.
  void seed_session(FoundEntry entry = {}, std::vector<Project> projects = {}) {
    StateStore& store = tracker->store();
    if (store.phase() != Phase::kLoading && store.phase() != Phase::kSignedOut) store.signed_out(std::nullopt);
    SessionData d;
    d.user.id = "u1";
    d.user.email = "ada@example.com";
    d.projects = std::move(projects);
    d.entry = std::move(entry);
    store.session_loaded(store.generation(), std::move(d));
  }
  // A signed-in session with nothing open, unless one is in use already.
  void ensure_session() {
    const Phase p = tracker->store().phase();
    if (p == Phase::kLoading || p == Phase::kSignedOut) seed_session();
  }
  void set_projects(std::vector<Project> projects) {
    ensure_session();
    tracker->store().projects_loaded(tracker->store().generation(), std::move(projects));
  }
  // `entry` runs from now on (whatever ran before stops), as a start would make it.
  void run(RunningInfo entry) {
    ensure_session();
    stop_running();
    tracker->store().entry_started(tracker->store().generation(), std::move(entry));
  }
  void stop_running() {
    StateStore& store = tracker->store();
    if (auto r = store.running()) store.entry_stopped(store.generation(), r->entry_id, std::nullopt);
  }
  void record_shot(LastShot shot) {
    ensure_session();
    tracker->store().shot_recorded(tracker->store().generation(), std::move(shot));
  }
  std::vector<Snapshot> emitted() {
    std::lock_guard lk(m);
    return emitted_;
  }
  // What the app's reactions asked of the shell: views opened, popovers shown.
  std::vector<std::string> opened_views() {
    std::lock_guard lk(m);
    return views_;
  }
  int popovers_shown() {
    std::lock_guard lk(m);
    return popovers_;
  }
  std::vector<Transition> transitions() {
    std::lock_guard lk(m);
    return transitions_;
  }
  void clear_emitted() {
    std::lock_guard lk(m);
    emitted_.clear();
    transitions_.clear();
  }

  // The client's real limit for one exchange; time-out tests shorten it before make().
  Millis total_timeout{15'000};
  TempDir dir;
  VirtualClock clock;
  FakeScreenSource screen;
  FakeLoginItem login_item;
  MemorySessionStore session_store;
  FakeNotifier notifier;
  FakeSystemInfo system_info;
  FakeInputMonitor input{clock};
  std::unique_ptr<Tracker> tracker;

 private:
  // Runs on the delivering thread, which holds `m` (posting is immediate here).
  Reactions reactions{notifier, Reactions::Shell{[](std::function<void()> fn) { fn(); },
                                                 [this](const std::string& view) { views_.push_back(view); },
                                                 [this] { ++popovers_; }}};
  std::vector<std::string> views_;
  int popovers_ = 0;
  std::mutex m;
  std::vector<Snapshot> emitted_;
  std::vector<Transition> transitions_;
};

}  // namespace tq::test
