// Every operation that carries time, against every way the server can fail it: the error
// the client makes of the fault, what the snapshot shows afterwards, and that nothing is
// lost once the server answers again (the heartbeat reaches the offline buffer and then
// the server, the stop stays recorded, the manual entry stays queued, the screenshot
// waits for the retry).
#include "support/op_text.h"
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "screens/screens_fixture.h"
#include "support/server_faults.h"
#include "screens/screenshots.h"
#include "tracker/scenario.h"
#include "util/rfc3339.h"

namespace tq {
namespace {

using namespace test;
using namespace std::chrono_literals;

enum class Op { kStart, kStop, kHeartbeat, kSync, kManualEntry, kManualFlush, kShotPresign, kShotStorage };

struct OpCase {
  Op op;
  const char* name;
  const char* method;  // the request the fault hits
  const char* path;
};

const OpCase kOps[] = {
    {Op::kStart, "Start", "POST", "/v1/entries/start"},
    {Op::kStop, "Stop", "POST", "/v1/entries/e1/stop"},
    {Op::kHeartbeat, "Heartbeat", "POST", "/v1/entries/e1/heartbeat"},
    {Op::kSync, "Sync", "POST", "/v1/entries/e1/sync"},
    {Op::kManualEntry, "ManualEntry", "POST", "/v1/entries/manual"},
    {Op::kManualFlush, "ManualFlush", "POST", "/v1/entries/manual"},
    {Op::kShotPresign, "ScreenshotPresign", "POST", "/v1/screenshots/presign"},
    {Op::kShotStorage, "ScreenshotStorage", "PUT", "/storage/upload"},
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

// What the client makes of a fault: the storage upload has rules of its own.
Outcome outcome_of(Op op, FaultKind kind) { return op == Op::kShotStorage ? storage_outcome(kind) : api_outcome(kind); }

constexpr const char* kStartUnreachable =
    "Can't reach the server, so the timer didn't start. Check your connection and try again.";
constexpr const char* kStoppedOffline = "Stopped while offline. Your offline time will sync when you reconnect.";
constexpr int64_t kOffsetMs = 500;  // measured from a Date header before the fault
const std::string kWindow = "2024-05-01T10:00:00Z";

ojson manual_body() {
  return {{"project_id", "p1"}, {"started_at", "2024-05-01T08:00:00+00:00"}, {"note", "Workshop"}, {"duration_seconds", 5400}};
}

// A sync batch's key: "sync-e1-" and a UUID.
bool is_batch_key(const std::optional<std::string>& key) {
  return key && key->rfind("sync-e1-", 0) == 0 && key->size() == 8 + 36;
}

Heartbeat buffered_heartbeat() {
  Heartbeat h;
  h.entry_id = "e1";
  h.client_time = "2024-05-01T09:40:00+00:00";
  h.keyboard_count = 42;
  h.active_seconds = 60;
  return h;
}

class FaultMatrix : public Scenario, public ::testing::WithParamInterface<std::tuple<OpCase, ServerFault>> {
 protected:
  FaultMatrix() {
    storage.close_after_each_answer();
    // libcurl's limit is real time: shortened here (and only here) so the test stays fast.
    if (fault().kind == FaultKind::kTimeout) total_timeout = 300ms;
  }
  ~FaultMatrix() override {
    stop_loops();
    work.reset();
    tracker.reset();
  }

  const OpCase& op() const { return std::get<0>(GetParam()); }
  const ServerFault& fault() const { return std::get<1>(GetParam()); }
  Outcome outcome() const { return outcome_of(op().op, fault().kind); }
  bool reaches_server() const { return fault().kind != FaultKind::kRefused; }
  bool slow_down() const { return fault().kind == FaultKind::k429Coded; }
  bool is(Op o) const { return op().op == o; }
  bool screenshot() const { return is(Op::kShotPresign) || is(Op::kShotStorage); }
  ScriptServer& target() { return is(Op::kShotStorage) ? storage : server; }
  std::vector<Received> sent() { return target().received(op().method, op().path); }

  // --- The server's answers ---

  ojson presigned() const {
    return {{"id", "s-1"},
            {"upload", {{"url", storage.url() + "/storage/upload?id=s-1"}, {"headers", {{"Content-Type", "image/jpeg"}}}}}};
  }
  ojson sync_answer() const {
    return {{"status", "open"}, {"sync", {{"accepted", 1}, {"rejected", 0}, {"still_running", true}}}};
  }
  ojson good_answer() const {
    switch (op().op) {
      case Op::kStart:
      case Op::kHeartbeat: return entry_json("e1", "p1");
      case Op::kStop: return entry_json("e1", "p1", "closed");
      case Op::kSync: return sync_answer();
      case Op::kManualEntry:
      case Op::kManualFlush: return entry_json("m1", "p1", "closed");
      case Op::kShotPresign: return presigned();
      case Op::kShotStorage: return ojson::object();
    }
    return nullptr;
  }
  Reply good_reply() const { return is(Op::kShotStorage) ? Reply::empty(200) : Reply::json(200, good_answer()); }

  Reply faulty_reply() const { return fault_reply(fault(), good_answer()); }

  void apply_fault() {
    if (fault().kind == FaultKind::kRefused) {
      target().stop_listening();
      return;
    }
    target().on(op().method, op().path, faulty_reply());
    if (fault().kind == FaultKind::kRenewal401)
      server.on("POST", "/v1/auth/refresh", Reply::json(401, {{"error", "invalid_refresh"}}));
  }

  // The server answers again; after a session ended, the user signs in again.
  void heal() {
    if (fault().kind == FaultKind::kRefused) target().listen_again();
    target().on(op().method, op().path, good_reply());
    if (outcome() == Outcome::kSessionEnded) {
      server.on("POST", "/v1/auth/refresh", Reply::json(200, {{"access_token", "a2"}, {"refresh_token", "refresh-2"}}));
      std::lock_guard lk(session_store.m);
      session_store.token = "refresh-2";
    }
  }
  // The user signs in again after the session ended.
  void sign_in_again(bool open) {
    if (open) {
      ojson entry = entry_json("e1", "p1");
      entry["this_device"] = true;
      server.on("GET", "/v1/entries/open", Reply::json(200, {{"entry", entry}}));
    }
    server.on("POST", "/v1/auth/login",
              Reply::json(200, {{"access_token", "a9"}, {"refresh_token", "refresh-9"}, {"user", me_json()}}));
    clock.run([&] { ASSERT_EQ(test::text(tracker->sign_in("ada@example.com", "pw")), std::nullopt); });
  }

  // --- Arrangement and the operation ---

  void arrange() {
    if (is(Op::kSync))
      write_text(dir / "offline_heartbeats.json", serialize_offline_buffer(OfflineBuffer{"e1", {buffered_heartbeat()}, {}, {}, {}, {}}));
    if (is(Op::kManualFlush))
      write_text(dir / "manual_queue.json",
                 serialize_manual_queue({QueuedEntry{"k-1", manual_body(), "2024-05-01T09:00:00+00:00", std::nullopt}}));
    // Healthy answers for everything the operations and their follow-ups reach; the
    // request under test gets its answers from apply_fault() and heal().
    auto healthy = [&](ScriptServer& on, const char* method, const std::string& path, Reply reply) {
      if (&on == &target() && method == std::string(op().method) && path == op().path) return;
      on.on(method, path, std::move(reply));
    };
    healthy(server, "POST", "/v1/entries/e1/heartbeat", Reply::json(200, entry_json("e1", "p1")));
    healthy(server, "POST", "/v1/entries/e1/sync", Reply::json(200, sync_answer()));
    healthy(server, "POST", "/v1/entries/e1/stop", Reply::json(200, entry_json("e1", "p1", "closed")));
    healthy(server, "POST", "/v1/entries/manual", Reply::json(200, entry_json("m1", "p1", "closed")));
    healthy(server, "POST", "/v1/screenshots/presign", Reply::json(200, presigned()));
    healthy(server, "POST", "/v1/screenshots/s-1/confirm", Reply::json(200, ojson::object()));
    healthy(server, "POST", "/v1/screenshots/missing", Reply::json(200, ojson::object()));
    healthy(storage, "PUT", "/storage/upload", Reply::empty(200));

    const bool idle = is(Op::kStart) || is(Op::kManualEntry) || is(Op::kManualFlush);
    Tracker& t = idle ? ready() : running_e1();
    // One answer with a Date header sets the offset that no fault may move.
    const Reply totals = Reply::json(200, {{"today_seconds", 3600}, {"week_seconds", 7200}});
    server.on("GET", "/v1/entries/totals", Reply(totals).with_date(http_date(clock.now_ms())));
    server.on("GET", "/v1/entries/totals", totals);
    ASSERT_TRUE(t.refresh_totals());
    ASSERT_EQ(t.snapshot().server_offset_ms, kOffsetMs);
    server.clear_received();
    clear_emitted();
  }

  void act() {
    Tracker& t = *tracker;
    switch (op().op) {
      case Op::kStart: clock.run([&] { error = test::text(t.start_timer("p1")); }); break;
      case Op::kStop: clock.run([&] { error = test::text(t.stop_timer()); }); break;
      case Op::kHeartbeat:
      case Op::kSync: clock.run([&] { t.heartbeat_tick(); }); break;
      case Op::kManualEntry: clock.run([&] { manual = test::text(t.add_manual_time(manual_body())); }); break;
      case Op::kManualFlush: clock.run([&] { t.flush_manual_queue(); }); break;
      case Op::kShotPresign:
      case Op::kShotStorage:
        // The window of 10:00 gets its shot before 10:09:40.
        work = std::make_unique<ScreenshotWork>(tracker->api(), clock, screen, tracker->store(), tracker->offline(), [](bool) -> Result<JpegBytes, CaptureError> {
          return JpegBytes(64, 7);
        }, 7);
        loop = clock.spawn([this](std::stop_token st) { work->schedule_loop(st); });
        clock.advance(9min + 45s);
        stop_loops();
        break;
    }
  }
  void stop_loops() {
    loop.request_stop();
    if (loop.joinable()) loop.join();
  }

  // --- Checks ---

  std::optional<OfflineBuffer> buffer_file() { return load_offline_buffer(dir / "offline_heartbeats.json"); }
  std::vector<QueuedEntry> queue_file() { return ManualQueue(dir / "manual_queue.json").copy(); }
  Snapshot snap() { return tracker->snapshot(); }

  void expect_signed_out() {
    const Snapshot s = snap();
    EXPECT_EQ(s.phase, Phase::kSignedOut);
    EXPECT_EQ(s.notice, kSessionEndedText);
    EXPECT_FALSE(s.running);
    std::lock_guard lk(session_store.m);
    EXPECT_FALSE(session_store.token) << "the refused refresh token is still stored";
  }
  // The same request `n` times (when it reached the server), each with the same key and body.
  void expect_attempts(size_t n) {
    if (!reaches_server()) return;
    const auto requests = sent();
    ASSERT_EQ(requests.size(), n);
    for (const Received& r : requests) {
      EXPECT_EQ(r.header("Idempotency-Key"), requests.front().header("Idempotency-Key"));
      EXPECT_EQ(r.body, requests.front().body);
    }
  }

  void check_start() {
    const Snapshot s = snap();
    switch (outcome()) {
      case Outcome::kNetwork:
        EXPECT_EQ(error, kStartUnreachable);
        EXPECT_EQ(s.phase, Phase::kReady);
        EXPECT_FALSE(s.running) << "no entry is made up here";
        EXPECT_FALSE(s.online);
        EXPECT_EQ(clock.now_ms(), kT0 + 7'000) << "waits of 1, 2 and 4 s";
        expect_attempts(3);
        break;
      case Outcome::kSessionEnded:
        EXPECT_EQ(error, kSessionEndedText);
        expect_signed_out();
        break;
      case Outcome::kRejected:
        EXPECT_EQ(error, kSlowDown);
        EXPECT_EQ(s.phase, Phase::kReady);
        EXPECT_TRUE(s.online);
        // "Try again later" is tried again, as a lost connection is.
        expect_attempts(slow_down() ? 3 : 1);
        break;
      case Outcome::kSuccess:
        EXPECT_FALSE(error);
        EXPECT_EQ(s.phase, Phase::kRunning);
        ASSERT_TRUE(s.running);
        EXPECT_EQ(s.running->entry_id, "e1");
        break;
    }
  }
  void recover_start() {
    if (outcome() == Outcome::kSuccess) return;
    if (outcome() == Outcome::kSessionEnded) sign_in_again(false);
    clock.run([&] { EXPECT_EQ(test::text(tracker->start_timer("p1")), std::nullopt); });
    EXPECT_EQ(snap().phase, Phase::kRunning);
  }

  void check_stop() {
    const Snapshot s = snap();
    // Still "try again later" after three attempts: no verdict, so the stop is kept for
    // the sync as if the server were out of reach.
    switch (slow_down() ? Outcome::kNetwork : outcome()) {
      case Outcome::kNetwork: {
        EXPECT_FALSE(error);
        EXPECT_EQ(s.phase, Phase::kReady);
        EXPECT_FALSE(s.online);
        EXPECT_EQ(s.notice, kStoppedOffline);
        expect_attempts(3);
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "the offline stop is not on disk";
        EXPECT_EQ(b->entry_id, "e1");
        EXPECT_EQ(b->heartbeats.size(), 1u);
        EXPECT_EQ(b->stopped_at, format_rfc3339(from_unix_ms(kT0 + 7'000)));
        break;
      }
      case Outcome::kSessionEnded: {
        // The user stopped all the same: the stop is kept for their next sign-in.
        EXPECT_EQ(error, kSessionEndedText);
        expect_signed_out();
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "the stop is not kept for the next sign-in";
        EXPECT_EQ(b->user_id, "u1");
        EXPECT_TRUE(b->stopped_at);
        break;
      }
      case Outcome::kRejected:
        EXPECT_EQ(error, kSlowDown);
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_TRUE(s.running);
        EXPECT_TRUE(s.online);
        expect_attempts(1);
        break;
      case Outcome::kSuccess:
        EXPECT_FALSE(error);
        EXPECT_EQ(s.phase, Phase::kReady);
        EXPECT_TRUE(s.online);
        EXPECT_FALSE(buffer_file());
        break;
    }
  }
  void recover_stop() {
    switch (slow_down() ? Outcome::kNetwork : outcome()) {
      case Outcome::kNetwork: {
        const auto before = buffer_file();
        ASSERT_TRUE(before);
        clock.run([&] { EXPECT_EQ(tracker->sync_offline(), Tracker::SyncOutcome::kDone); });
        const auto syncs = server.received("POST", "/v1/entries/e1/sync");
        ASSERT_EQ(syncs.size(), 1u);
        EXPECT_EQ(syncs[0].json()["stopped_at"], *before->stopped_at);
        EXPECT_EQ(syncs[0].json()["still_running"], false);
        EXPECT_EQ(syncs[0].json()["heartbeats"].size(), 1u);
        EXPECT_FALSE(buffer_file());
        break;
      }
      case Outcome::kSessionEnded: {
        // Not offered for "Resume": the kept stop goes out once the session is loaded.
        const auto before = buffer_file();
        sign_in_again(true);
        EXPECT_EQ(snap().phase, Phase::kReady);
        const auto syncs = server.received("POST", "/v1/entries/e1/sync");
        ASSERT_EQ(syncs.size(), 1u);
        EXPECT_EQ(syncs[0].json()["stopped_at"], *before->stopped_at);
        EXPECT_FALSE(buffer_file());
        break;
      }
      case Outcome::kRejected:
        clock.run([&] { EXPECT_EQ(test::text(tracker->stop_timer()), std::nullopt); });
        EXPECT_EQ(snap().phase, Phase::kReady);
        break;
      case Outcome::kSuccess: break;
    }
  }

  void check_heartbeat() {
    const Snapshot s = snap();
    switch (outcome()) {
      case Outcome::kNetwork: {
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_FALSE(s.online);
        expect_attempts(1);
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "the heartbeat did not reach the offline buffer";
        ASSERT_EQ(b->heartbeats.size(), 1u);
        EXPECT_EQ(b->heartbeats[0].entry_id, "e1");
        EXPECT_EQ(b->heartbeats[0].client_time, format_rfc3339(clock.now()));
        break;
      }
      case Outcome::kSessionEnded:
        expect_signed_out();
        EXPECT_FALSE(buffer_file());  // kept in memory, resent with its key after signing in
        break;
      case Outcome::kRejected:
      case Outcome::kSuccess:
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_TRUE(s.online);
        if (fault().kind == FaultKind::k429Coded) {
          // "Try again later" is no verdict on the minute: it waits with the buffered ones.
          ASSERT_TRUE(buffer_file());
          EXPECT_EQ(buffer_file()->heartbeats.size(), 1u);
        } else {
          EXPECT_FALSE(buffer_file());
        }
        break;
    }
  }
  void recover_heartbeat() {
    const auto first = server.received("POST", "/v1/entries/e1/heartbeat");
    switch (outcome()) {
      case Outcome::kNetwork: {
        const Heartbeat buffered = buffer_file()->heartbeats.at(0);
        clock.run([&] { tracker->heartbeat_tick(); });
        const auto syncs = server.received("POST", "/v1/entries/e1/sync");
        ASSERT_EQ(syncs.size(), 1u);
        EXPECT_TRUE(is_batch_key(syncs[0].header("Idempotency-Key")));
        EXPECT_EQ(syncs[0].json()["heartbeats"][0], nlohmann::json(to_json(buffered)));
        EXPECT_FALSE(buffer_file());
        EXPECT_TRUE(snap().online);
        break;
      }
      case Outcome::kSessionEnded: {
        sign_in_again(true);
        ASSERT_EQ(snap().phase, Phase::kRecovery);
        clock.run([&] { EXPECT_EQ(test::text(tracker->resume_recovered()), std::nullopt); });  // sends the next heartbeat at once
        const auto all = server.received("POST", "/v1/entries/e1/heartbeat");
        ASSERT_EQ(all.size(), first.size() + 1);
        EXPECT_EQ(all.back().header("Idempotency-Key"), first.front().header("Idempotency-Key"));
        EXPECT_EQ(all.back().body, first.front().body);
        break;
      }
      case Outcome::kRejected: {
        clock.run([&] { tracker->heartbeat_tick(); });
        const auto all = server.received("POST", "/v1/entries/e1/heartbeat");
        ASSERT_EQ(all.size(), first.size() + 1);
        EXPECT_NE(all.back().header("Idempotency-Key"), first.front().header("Idempotency-Key"));
        EXPECT_FALSE(buffer_file());
        break;
      }
      case Outcome::kSuccess: break;
    }
  }

  void check_sync() {
    const Snapshot s = snap();
    switch (outcome()) {
      case Outcome::kNetwork: {
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_FALSE(s.online);
        expect_attempts(1);
        if (reaches_server()) { EXPECT_TRUE(is_batch_key(sent()[0].header("Idempotency-Key"))); }
        EXPECT_EQ(server.count("POST", "/v1/entries/e1/heartbeat"), 0u) << "the tick ends after a failed sync";
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "the buffered time is gone";
        ASSERT_EQ(b->heartbeats.size(), 2u);  // this tick's sample joined it
        EXPECT_EQ(b->heartbeats[0], buffered_heartbeat());
        break;
      }
      case Outcome::kSessionEnded: {
        expect_signed_out();
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "a session that ended threw the offline time away";
        EXPECT_EQ(b->heartbeats, std::vector<Heartbeat>{buffered_heartbeat()});
        break;
      }
      case Outcome::kRejected: {
        // The only refusal here is a 429 "try again later": no verdict on the offline time,
        // so it stays (a real refusal drops it with a notice: heartbeat_test).
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_TRUE(s.online);
        EXPECT_FALSE(s.notice);
        const auto b = buffer_file();
        ASSERT_TRUE(b) << "a rate-limited sync threw the offline time away";
        ASSERT_EQ(b->heartbeats.size(), 2u);
        EXPECT_EQ(b->heartbeats[0], buffered_heartbeat());
        break;
      }
      case Outcome::kSuccess:
        EXPECT_FALSE(buffer_file());
        EXPECT_EQ(s.phase, Phase::kRunning);
        EXPECT_TRUE(s.online);
        EXPECT_FALSE(s.notice);
        break;
    }
  }
  void recover_sync() {
    if (outcome() == Outcome::kSessionEnded) {
      sign_in_again(true);
      ASSERT_EQ(snap().phase, Phase::kRecovery);
    } else if (outcome() == Outcome::kSuccess) {
      return;
    }
    const size_t held = buffer_file()->heartbeats.size();
    const size_t tried = server.count("POST", "/v1/entries/e1/sync");
    clock.run([&] { tracker->heartbeat_tick(); });
    const auto syncs = server.received("POST", "/v1/entries/e1/sync");
    ASSERT_GT(syncs.size(), tried);
    // The batch tried before goes again under its key and with its body; what joined it
    // since follows in a batch of its own.
    if (tried > 0) {
      EXPECT_EQ(syncs[tried].header("Idempotency-Key"), syncs[0].header("Idempotency-Key"));
      EXPECT_EQ(syncs[tried].json()["heartbeats"], syncs[0].json()["heartbeats"]);
    }
    EXPECT_EQ(syncs[tried].json()["heartbeats"][0], nlohmann::json(to_json(buffered_heartbeat())));
    size_t resent = 0;
    for (size_t i = tried; i < syncs.size(); ++i) {
      EXPECT_TRUE(is_batch_key(syncs[i].header("Idempotency-Key")));
      resent += syncs[i].json()["heartbeats"].size();
    }
    EXPECT_EQ(resent, held);
    EXPECT_FALSE(buffer_file());
  }

  void check_manual_entry() {
    const Snapshot s = snap();
    switch (outcome()) {
      case Outcome::kNetwork: {
        ASSERT_TRUE(manual);
        EXPECT_EQ(*manual, "queued");
        EXPECT_EQ(s.queued_manual, 1u);
        EXPECT_FALSE(s.online);
        const auto queued = queue_file();
        ASSERT_EQ(queued.size(), 1u) << "the manual entry is not on disk";
        EXPECT_EQ(queued[0].body, manual_body());
        if (reaches_server()) { EXPECT_EQ(sent()[0].header("Idempotency-Key"), queued[0].idem); }
        break;
      }
      case Outcome::kSessionEnded:
        // Not queued, but not lost silently either: the page shows the error on the form.
        EXPECT_EQ(manual.error(), kSessionEndedText);
        expect_signed_out();
        EXPECT_TRUE(queue_file().empty());
        break;
      case Outcome::kRejected:
        EXPECT_EQ(manual.error(), kSlowDown);
        EXPECT_TRUE(queue_file().empty());
        EXPECT_TRUE(s.online);
        break;
      case Outcome::kSuccess:
        ASSERT_TRUE(manual);
        EXPECT_EQ(*manual, "saved");
        EXPECT_TRUE(queue_file().empty());
        break;
    }
  }
  void check_manual_flush() {
    const Snapshot s = snap();
    const auto queued = queue_file();
    switch (outcome()) {
      case Outcome::kNetwork:
      case Outcome::kSessionEnded:
      case Outcome::kRejected:  // a 429 "try again later": kept (a real refusal: manual_test)
        ASSERT_EQ(queued.size(), 1u) << "the queued entry is gone";
        EXPECT_EQ(queued[0].idem, "k-1");
        EXPECT_EQ(s.queued_manual, 1u);
        EXPECT_TRUE(notifier.shown().empty());
        break;
      case Outcome::kSuccess:
        EXPECT_TRUE(queued.empty());
        EXPECT_EQ(s.queued_manual, 0u);
        EXPECT_TRUE(notifier.shown().empty());
        break;
    }
    if (reaches_server()) { EXPECT_EQ(sent().at(0).header("Idempotency-Key"), "k-1"); }
  }
  void recover_manual() {
    const bool queued = is(Op::kManualEntry) ? outcome() == Outcome::kNetwork : outcome() != Outcome::kSuccess;
    if (!queued) return;
    const std::string key = queue_file().at(0).idem;
    clock.run([&] { tracker->flush_manual_queue(); });
    EXPECT_EQ(server.received("POST", "/v1/entries/manual").back().header("Idempotency-Key"), key);
    EXPECT_TRUE(queue_file().empty());
    EXPECT_EQ(snap().queued_manual, 0u);
  }

  void check_screenshot() {
    const std::optional<LastShot> shot = snap().last_shot;
    ASSERT_TRUE(shot);
    const std::vector<MissingWindow> waiting = work->store().queued_windows();
    switch (outcome()) {
      case Outcome::kNetwork:
      case Outcome::kSessionEnded:
        EXPECT_EQ(shot->status, "queued");
        EXPECT_EQ(waiting, (std::vector<MissingWindow>{{"e1", kWindow}})) << "the shot does not wait for a retry";
        break;
      case Outcome::kRejected:
        EXPECT_EQ(shot->status, "failed");
        EXPECT_TRUE(waiting.empty());
        break;
      case Outcome::kSuccess:
        EXPECT_EQ(shot->status, "uploaded");
        EXPECT_EQ(shot->id, "s-1");
        EXPECT_TRUE(shot->deletable_until_ms);
        EXPECT_TRUE(waiting.empty());
        break;
    }
    if (is(Op::kShotStorage)) { EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 0u) << "storage is never renewed"; }
  }
  void recover_screenshot() {
    if (outcome() != Outcome::kNetwork && outcome() != Outcome::kSessionEnded) return;
    loop = clock.spawn([this](std::stop_token st) { work->retry_loop(st); });
    clock.advance(1min);
    stop_loops();
    const auto shot = snap().last_shot;
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->status, "uploaded");
    EXPECT_EQ(shot->id, "s-1");
    EXPECT_TRUE(work->store().queued_windows().empty());
    for (const Received& r : server.received("POST", "/v1/screenshots/presign"))
      EXPECT_EQ(r.header("Idempotency-Key"), "shot-e1-" + kWindow);
    EXPECT_EQ(storage.received("PUT", "/storage/upload").back().body, std::string(64, '\x07'));
  }

  ScriptServer storage;  // the pre-signed upload's host
  std::optional<std::string> error;
  Result<std::string, std::string> manual = err(std::string("not run"));
  std::unique_ptr<ScreenshotWork> work;
  std::jthread loop;
};

TEST_P(FaultMatrix, TheErrorTheStateAndNothingLost) {
  arrange();
  if (HasFatalFailure()) return;
  apply_fault();
  act();
  EXPECT_EQ(snap().server_offset_ms, kOffsetMs) << "only a readable Date header moves the clock offset";
  switch (op().op) {
    case Op::kStart: check_start(); break;
    case Op::kStop: check_stop(); break;
    case Op::kHeartbeat: check_heartbeat(); break;
    case Op::kSync: check_sync(); break;
    case Op::kManualEntry: check_manual_entry(); break;
    case Op::kManualFlush: check_manual_flush(); break;
    case Op::kShotPresign:
    case Op::kShotStorage: check_screenshot(); break;
  }
  if (HasFatalFailure()) return;

  heal();
  switch (op().op) {
    case Op::kStart: recover_start(); break;
    case Op::kStop: recover_stop(); break;
    case Op::kHeartbeat: recover_heartbeat(); break;
    case Op::kSync: recover_sync(); break;
    case Op::kManualEntry:
    case Op::kManualFlush: recover_manual(); break;
    case Op::kShotPresign:
    case Op::kShotStorage: recover_screenshot(); break;
  }
}

// The limits the tests above shorten: in the agent one exchange may take 15 s in all,
// connecting 10 s.
TEST(ApiLimits, OneExchangeMayTakeFifteenSecondsConnectingTen) {
  const ApiConfig config = default_api_config();
  EXPECT_EQ(config.total_timeout, 15s);
  EXPECT_EQ(config.connect_timeout, 10s);
}

INSTANTIATE_TEST_SUITE_P(ServerFaults, FaultMatrix, ::testing::Combine(::testing::ValuesIn(kOps), ::testing::ValuesIn(kServerFaults)),
                         [](const ::testing::TestParamInfo<FaultMatrix::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tq
