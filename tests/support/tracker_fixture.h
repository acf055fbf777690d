#pragma once
// A Tracker on virtual time with every platform service faked, its files in a fresh
// directory, and every emitted snapshot recorded. Add new services' fakes here so that
// tests building trackers need no change.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/fake/fake_input_monitor.h"
#include "platform/fake/fake_login_item.h"
#include "platform/fake/fake_notifier.h"
#include "platform/fake/fake_screen_source.h"
#include "platform/fake/fake_system_info.h"
#include "platform/fake/memory_session_store.h"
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
    tracker = std::make_unique<Tracker>(config(base_url), services(), [this](const Snapshot& s) {
      std::lock_guard lk(m);
      emitted_.push_back(s);
    });
    return *tracker;
  }
  std::vector<Snapshot> emitted() {
    std::lock_guard lk(m);
    return emitted_;
  }
  void clear_emitted() {
    std::lock_guard lk(m);
    emitted_.clear();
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
  std::mutex m;
  std::vector<Snapshot> emitted_;
};

}  // namespace tq::test
