#pragma once
// A tracker with a running entry, the screenshot work on virtual time, and a scripted
// loopback server that plays the API and the storage: presign answers hand out ids
// s-1, s-2 ... with an upload address on the same server.

#include <atomic>
#include <ctime>
#include <thread>

#include "capture/capture.h"
#include "screens/screenshots.h"
#include "support/script_server.h"
#include "support/tracker_fixture.h"
#include "util/log.h"
#include "util/rfc3339.h"

namespace tq::test {

inline std::string http_date(int64_t unix_ms) {
  const std::time_t t = std::time_t(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

inline std::string interval(int64_t ms) { return format_rfc3339_seconds_z(from_unix_ms(ms)); }

class ScreensFixture : public TrackerFixture {
 public:
  explicit ScreensFixture(int64_t start_ms = kT0) : TrackerFixture(start_ms) {
    make(server.url());
    tracker->api().save_session("access", "refresh");
    script_storage();
  }
  ~ScreensFixture() {
    stop_loops();
    work.reset();
    tracker.reset();  // closes the client's connections before the server goes
  }

  // Presign answers with the next id and an upload address on this server; every
  // answer's Date header follows the virtual clock shifted by `server_ahead_ms`.
  void script_storage() {
    server.on("POST", "/v1/screenshots/presign", [this](const Received&) {
      {
        std::lock_guard lk(times_m);
        presign_times.push_back(clock.now_ms());
      }
      if (offline) return Reply::json(503, {{"error", "unavailable"}});
      if (presign_reply) return *presign_reply;
      const std::string id = "s-" + std::to_string(++issued);
      ojson upload{{"url", (upload_base.empty() ? server.url() : upload_base) + "/storage/upload?id=" + id},
                   {"headers", {{"Content-Type", "image/jpeg"}, {"x-amz-acl", "private"}}}};
      return dated(Reply::json(200, {{"id", id}, {"upload", upload}}));
    });
    server.on("PUT", "/storage/upload", [this](const Received&) {
      return offline ? Reply::json(503, {}) : Reply(storage_reply);
    });
    for (int i = 1; i <= 20; ++i)
      server.on("POST", "/v1/screenshots/s-" + std::to_string(i) + "/confirm",
                [this](const Received&) { return offline ? Reply::json(503, {}) : dated(Reply::json(200, {})); });
    server.on("POST", "/v1/screenshots/missing",
              [this](const Received&) { return offline ? Reply::json(503, {}) : dated(Reply::json(200, {})); });
  }

  Reply dated(Reply r) {
    if (server_ahead_ms) return std::move(r).with_date(http_date(clock.now_ms() + server_ahead_ms));
    return r;
  }

  // The entry `id` of project `project` runs from `started_at_ms` (server time).
  void run_entry(const std::string& id, int64_t started_at_ms, const std::string& project = "p1") {
    run(RunningInfo{id, project, "Website", started_at_ms});
  }
  void stop_entry() { stop_running(); }
  void set_rules(ProjectRules rules, const std::string& project = "p1") {
    set_projects({Project{project, "Website", std::nullopt, false, rules}});
  }

  void start_loops(bool schedule = true, bool retry = true) {
    work = std::make_unique<ScreenshotWork>(tracker->api(), clock, screen, tracker->store(), tracker->offline(),
                                            capture, 7);
    if (schedule)
      schedule_thread = clock.spawn([this](std::stop_token st) {
        schedule_thread_id = std::this_thread::get_id();
        work->schedule_loop(st);
      });
    if (retry) retry_thread = clock.spawn([this](std::stop_token st) { work->retry_loop(st); });
  }
  void stop_loops() {
    for (auto* t : {&schedule_thread, &retry_thread}) {
      t->request_stop();
      if (t->joinable()) t->join();
    }
  }

  std::vector<std::string> presigned_intervals() {
    std::vector<std::string> out;
    for (const Received& r : server.received("POST", "/v1/screenshots/presign"))
      out.push_back(r.json().value("interval_start", ""));
    return out;
  }
  std::vector<nlohmann::json> missing_reports() {
    std::vector<nlohmann::json> out;
    for (const Received& r : server.received("POST", "/v1/screenshots/missing")) out.push_back(r.json());
    return out;
  }
  std::optional<LastShot> last_shot() { return tracker->snapshot().last_shot; }

  // The running entry's heartbeat cannot reach the server: its time goes to the offline
  // buffer, which the server has not seen until it is synced.
  void buffer_offline_time(const std::string& entry_id) {
    Reply dropped = Reply::empty(200);
    dropped.reset = true;
    server.on("POST", "/v1/entries/" + entry_id + "/heartbeat", dropped);
    tracker->heartbeat_tick();
    ASSERT_TRUE(tracker->offline_buffer());
  }
  // The server takes the buffered time and keeps the entry open.
  void sync_offline_time(const std::string& entry_id) {
    server.on("POST", "/v1/entries/" + entry_id + "/sync",
              Reply::json(200, {{"status", "open"},
                                {"sync", {{"accepted", 1}, {"rejected", 0}, {"still_running", true}}}}));
    ASSERT_EQ(tracker->sync_offline(), Tracker::SyncOutcome::kDone);
    ASSERT_FALSE(tracker->offline_buffer());
  }

  ScriptServer server;
  std::atomic<bool> offline{false};
  std::atomic<int> issued{0};
  std::atomic<int64_t> server_ahead_ms{0};
  // Set before the loops start:
  std::optional<Reply> presign_reply;  // instead of a presign answer
  std::string upload_base;             // where uploads go; empty: this server
  Reply storage_reply = Reply::empty(200);
  std::vector<int64_t> times() {
    std::lock_guard lk(times_m);
    return presign_times;
  }
  std::mutex times_m;
  std::vector<int64_t> presign_times;  // local clock of each presign
  ScreenshotWork::CaptureFn capture;   // empty: the fake screen through capture_screens
  // Captures the fake screen, noting the clock of each capture in `at`.
  void note_captures(std::vector<int64_t>& at) {
    capture = [this, &at](bool blur) {
      at.push_back(clock.now_ms());
      return capture_screens(screen, blur);
    };
  }
  std::unique_ptr<ScreenshotWork> work;
  std::thread::id schedule_thread_id;
  std::jthread schedule_thread, retry_thread;
};

}  // namespace tq::test
