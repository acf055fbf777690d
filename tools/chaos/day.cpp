#include "day.h"

#include <optional>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "shared_time.h"
#include "util/atomic_file.h"

namespace tq::chaos {
namespace {

using nlohmann::json;

constexpr int64_t kFirstDay = 1'714'953'600'000;  // 2024-05-06T00:00:00Z, a Monday
constexpr int64_t kDayMs = 86'400'000;
constexpr int kRecent = 30;

struct Account {
  const char* id;
  const char* email;
  const char* password;
};
constexpr Account kAccounts[] = {{"usr_member", "member@dorvik.test", "demo-member"},
                                 {"usr_manager", "manager@dorvik.test", "demo-manager"}};
// Projects both accounts work on: defaults, manual time needing approval, and one with a
// ten-minute idle prompt and no screenshots. Their ids change with every reset of the
// server; the agent's project list names them.
constexpr const char* kProjects[] = {"Website Redesign", "Mobile App", "Internal Tools"};

struct Endpoint {
  const char* method;
  const char* path;
};
constexpr Endpoint kEndpoints[] = {
    {"POST", "/v1/entries/*/heartbeat"}, {"POST", "/v1/entries/*/sync"}, {"POST", "/v1/entries/*/stop"},
    {"POST", "/v1/entries/start"},       {"POST", "/v1/entries/manual"}, {"POST", "/v1/entries/*/adjustments"},
    {"GET", "/v1/entries/open"},         {"GET", "/v1/me"},              {"POST", "/v1/auth/refresh"},
    {"", "*"}};
constexpr int kStatuses[] = {500, 502, 503, 429, 429};  // 429 twice: with and without the error body

class Player {
 public:
  Player(const DayConfig& c, driver::DevServerProcess& server, uint64_t seed, int day)
      : cfg_(c), server_(server), rng_(seed), day_(day) {}

  DayResult play() {
    server_.control("POST", "/_control/reset");
    std::filesystem::remove_all(data_dir());
    auto clock = SharedTime::open(cfg_.dir / "clock");
    if (clock) clock_ = std::move(clock.value());
    const int64_t day0 = kFirstDay + (day_ - 1) * kDayMs;
    boot(day0 + 8 * 3600'000 + uniform(0, 30) * kMinute);
    const int64_t day_end = day0 + 17 * 3600'000 + uniform(0, 60) * kMinute;
    while (now() < day_end) step();
    settle();
    DayResult r;
    const json state = server_.state();
    const json applied = server_.control("GET", "/_control/applied");
    OracleConfig oc;
    oc.now = now();
    if (state.is_object() && applied.is_object()) {
      r.verdict = judge(truth_, state, applied, oc);
    } else {
      r.verdict.divergences.push_back("the server's ledger could not be read");
    }
    if (!cfg_.dump.empty()) dump(state, applied);
    r.virtual_ms = now() - (day0 + 8 * 3600'000);
    r.lines = lines_;
    for (const std::string& a : truth_.recent) r.recent += "    " + a + "\n";
    sim_.reset();
    return r;
  }

 private:
  void dump(const json& state, const json& applied) const {
    json runs = json::array(), notices = json::array(), deaths = json::array();
    for (const Run& r : truth_.runs)
      runs.push_back({{"user", r.user_id}, {"entry", r.entry_id}, {"start", clock_text(r.start)},
                      {"end_lo", clock_text(r.end_lo)}, {"end_hi", clock_text(r.end_hi)}, {"end", r.end}});
    for (const Notice& n : truth_.notices) notices.push_back({{"user", n.user_id}, {"at", clock_text(n.at)}, {"text", n.text}});
    for (const Death& d : truth_.deaths) deaths.push_back({{"at", clock_text(d.at)}, {"how", d.how}});
    std::filesystem::create_directories(cfg_.dump);
    std::ofstream(cfg_.dump / ("day" + std::to_string(day_) + ".json"))
        << json{{"runs", runs}, {"notices", notices}, {"deaths", deaths}, {"state", state}, {"applied", applied}}.dump(1);
  }

  // --- randomness: every draw in a fixed order, whether or not its fault is enabled ---
  int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  bool on(const char* fault) const { return cfg_.faults.count(fault) > 0; }

  std::filesystem::path data_dir() const { return cfg_.dir / "data"; }
  int64_t now() const { return sim_ && !sim_->gone() ? sim_->now_ms() : clock_now(); }
  int64_t clock_now() const { return clock_ ? clock_->load() : 0; }

  void note(const std::string& what) {
    const std::string line = clock_text(now()).substr(11, 8) + " " + what;
    if (cfg_.verbose) std::cerr << "day " << day_ << " " << line << "\n";
    truth_.recent.push_back(line);
    if (truth_.recent.size() > kRecent) truth_.recent.pop_front();
  }

  // --- the sim ---
  void boot(int64_t start_ms) {
    driver::SimProcess::Options o;
    o.extra_args = {"--request-timeout-ms", std::to_string(cfg_.request_timeout_ms)};
    o.deaths_expected = true;
    o.keep_events = false;
    o.ignore_tray = true;
    o.on_event = [this](const json& e) { on_event(e); };
    phase_ = "loading";
    running_.clear();
    user_.clear();
    notice_.clear();
    dialog_ = false;
    sim_ = std::make_unique<driver::SimProcess>(cfg_.sim_bin, server_.url(), data_dir(), start_ms, cfg_.dir / "clock",
                                                std::move(o));
    // One small display keeps every screenshot cheap.
    sim_->send({{"screen", {{"displays", json::array({{{"width", 48}, {"height", 32}}})}}}});
    advance(0);
  }

  void on_event(const json& e) {
    if (e.contains("snapshot")) {
      const json& s = e["snapshot"];
      const std::string user = s["user"].is_object() ? s["user"]["id"].get<std::string>() : "";
      const std::string running = s["running"].is_object() ? s["running"]["entry_id"].get<std::string>() : "";
      if (!running_.empty() && running != running_) end_run(running_);
      if (!running.empty() && running != running_)
        begin_run(running, s["running"]["started_at_ms"].get<int64_t>(), user.empty() ? user_ : user);
      running_ = running;
      if (!user.empty()) last_user_ = user;
      const std::string notice = s["notice"].is_string() ? s["notice"].get<std::string>() : "";
      if (!notice.empty() && notice != notice_) truth_.notices.push_back({user.empty() ? user_ : user, notice, line_start_});
      notice_ = notice;
      user_ = user;
      phase_ = s["phase"];
      recovery_ = s["recovery"];
      pending_idle_ = s["pending_idle"];
      queued_manual_ = s["queued_manual"].is_number() ? s["queued_manual"].get<int>() : 0;
      for (const json& p : s["projects"]) project_ids_[p["name"].get<std::string>()] = p["id"].get<std::string>();
    } else if (e.contains("notification")) {
      truth_.notices.push_back({user_, e["notification"]["title"].get<std::string>() + ": " +
                                           e["notification"]["body"].get<std::string>(),
                                line_start_});
    } else if (e.contains("dialog") && e["dialog"].is_object()) {
      dialog_ = true;
    }
  }

  void begin_run(const std::string& entry, int64_t started_at, const std::string& user) {
    // A run the agent's death cut off goes on when the user resumes it after the restart.
    for (auto it = truth_.runs.rbegin(); it != truth_.runs.rend(); ++it) {
      if (it->entry_id != entry) continue;
      if (it->end == "killed") {
        it->end = "open";
        it->end_lo = it->end_hi = kNever;
        return;
      }
      break;
    }
    // Otherwise it runs from its start: a fresh one from the start the user clicked, one
    // the user resumed from the recovery card (which showed how long it had run) with
    // that time. A stop of the user's that the entry outlived is judged on its own run.
    truth_.runs.push_back(Run{user, entry, started_at});
  }

  void end_run(const std::string& entry) {
    for (size_t i = truth_.runs.size(); i-- > 0;) {
      Run& r = truth_.runs[i];
      if (r.entry_id != entry || r.end != "open") continue;
      r.end = action_;
      r.end_lo = line_start_;
      r.end_hi = kNever;
      ended_.push_back(i);
      return;
    }
  }

  // Every line goes through here: the end of what it ended, and a death on the way.
  template <typename Fn>
  json line(const std::string& action, Fn&& send) {
    action_ = action;
    line_start_ = now();
    ended_.clear();
    ++lines_;
    json answer = send();
    const bool died = sim_->gone();
    const int64_t end = died ? clock_now() : sim_->now_ms();
    for (size_t i : ended_) truth_.runs[i].end_hi = end;
    ended_.clear();
    const bool ending = action == "stop" || action == "switch" || action == "signout" || action == "day_end";
    const int64_t clicked = line_start_;
    action_ = "agent";
    if (died) on_death(quitting_ ? "quit" : "died", sim_->finish(), ending ? clicked : std::optional<int64_t>());
    return answer;
  }

  json call(const std::string& name, const json& args = json::object(), const std::string& action = "agent") {
    const int64_t before = now();
    json a = line(action, [&] { return sim_->call(name, args); });
    note(name + (args.empty() ? "" : " " + args.dump()) + " -> " + (a.is_null() ? "(died)" : a.dump().substr(0, 160)));
    // A user's clicks are seconds apart (two starts in one millisecond would send the
    // same body twice, rightly).
    const int64_t pause = uniform(1, 9) * kSecond;
    if (now() == before) advance(pause);
    return a;
  }
  bool ok(const json& a) const { return a.is_object() && a.contains("result"); }
  void advance(int64_t ms) {
    line("agent", [&] { return json(sim_->advance(ms)); });
  }
  void input(const json& in) {
    line("agent", [&] {
      sim_->input(in);
      return json();
    });
  }

  // `stop_clicked`: the agent died during the user's stop (or switch, sign-out), which may
  // have reached the server at any time since the click.
  void on_death(const std::string& how_seen, int status, std::optional<int64_t> stop_clicked = std::nullopt) {
    const std::string how = how_seen == "quit" && status == 0       ? "quit"
                            : status == kWriteDeathStatus           ? "midwrite"
                            : status == 128 + 9                     ? "kill"
                                                                    : "died (status " + std::to_string(status) + ")";
    const int64_t at = clock_now();
    // A run the agent did not end itself was cut off by the death.
    if (!running_.empty()) {
      action_ = how == "quit" ? "quit" : "killed";
      line_start_ = stop_clicked.value_or(at);
      end_run(running_);
      for (size_t i : ended_) truth_.runs[i].end_hi = at;
      ended_.clear();
      action_ = "agent";
    }
    truth_.deaths.push_back({at, how});
    quitting_ = false;
    const int64_t down = uniform(0, 15) * kMinute + uniform(0, 59) * kSecond;
    note("the agent " + how + "; back after " + std::to_string(down / 1000) + " s");
    boot(at + down);
  }

  // --- faults, armed between lines ---
  void faults() {
    // Outages: from one to forty minutes, now and then past the server's two-hour limit.
    const bool outage = chance(0.03);
    const int64_t outage_len = chance(0.08) ? uniform(125, 150) * kMinute : uniform(1, 40) * kMinute;
    if (offline_until_ && now() >= offline_until_) {
      server_.set_offline(false);
      truth_.outages.back().to = now();
      offline_until_ = 0;
      note("server back");
    } else if (!offline_until_ && outage && on("outage")) {
      server_.set_offline(true);
      offline_until_ = now() + outage_len;
      truth_.outages.push_back({now(), kNever});
      note("server offline for " + std::to_string(outage_len / kMinute) + " min");
    }
    auto rule = [&](const char* kind, const char* fault, double p, int max_count, json extra) {
      const bool fire = chance(p);
      const Endpoint& ep = kEndpoints[uniform(0, std::size(kEndpoints) - 1)];
      const int count = static_cast<int>(uniform(1, max_count));
      if (!fire || !on(fault)) return;
      json r{{"kind", kind}, {"path", ep.path}, {"count", count}};
      if (*ep.method) r["method"] = ep.method;
      r.update(extra);
      server_.control("POST", "/_control/faults", r);
      note(std::string("fault ") + r.dump());
    };
    const int status_pick = static_cast<int>(uniform(0, std::size(kStatuses) - 1));
    rule("status", "burst", 0.05, 6,
         {{"status", kStatuses[status_pick]}, {"error_body", status_pick != std::size(kStatuses) - 1}});
    rule("slow", "slow", 0.03, 2, {{"delay_ms", cfg_.request_timeout_ms + 350}});
    rule("lost", "lost", 0.04, 3, json::object());

    const bool kill = chance(0.015);
    const bool arm = chance(0.02);
    const int64_t nth = uniform(1, 6);
    const bool half = chance(0.5);
    if (kill && on("kill")) {
      note("SIGKILL");
      const int status = sim_->kill();
      on_death("kill", status);
    }
    if (arm && on("midwrite")) {
      note("the " + std::to_string(nth) + "th file replacement from now dies " + (half ? "half written" : "before its rename"));
      sim_->send({{"die_on_write", {{"nth", nth}, {"where", half ? "half" : "before_rename"}}}});
    }
  }

  // --- the user ---
  void step() {
    faults();
    if (phase_ == "loading") return advance(30 * kSecond);
    if (phase_ == "signed_out") return sign_in(chance(0.7) && !last_user_.empty() ? last_user_ : other_user());
    if (phase_ == "needs_policy") {
      if (!ok(call("accept_policy"))) advance(kMinute);
      return;
    }
    if (pending_idle_.is_object()) return resolve_idle(chance(0.5));
    if (phase_ == "recovery") {
      const bool resume = chance(0.6);
      if (recovery_.is_object() && recovery_["this_device"] == true && resume) {
        if (!ok(call("resume_recovered"))) advance(kMinute);
      } else {
        const std::string id = recovery_.is_object() ? recovery_["entry_id"].get<std::string>() : "";
        if (ok(call("stop_recovered"))) truth_.stopped_at_last_sync.push_back(id);
        else advance(kMinute);
      }
      return;
    }
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    const std::string project = project_id(kProjects[uniform(0, std::size(kProjects) - 1)]);
    const int64_t minutes = uniform(1, 40);
    if (phase_ == "ready") {
      if (r < 0.55) {
        if (!ok(call("start_timer", {{"projectId", project}}))) advance(kMinute);
      } else if (r < 0.65) {
        add_manual();
      } else if (r < 0.72 && on("signout")) {
        call("sign_out", json::object(), "signout");
      } else if (r < 0.75 && on("kill")) {
        quit();
      } else {
        advance(minutes * kMinute / 3);
      }
      return;
    }
    if (phase_ != "running") return advance(30 * kSecond);
    if (r < 0.55) {
      work(minutes);
    } else if (r < 0.63) {
      note("away for " + std::to_string(minutes / 2 + 6) + " min");
      advance((minutes / 2 + 6) * kMinute);
      input({{"keys", 3}});
      advance(2 * kSecond);
    } else if (r < 0.70) {
      call("switch_project", {{"projectId", project}}, "switch");
    } else if (r < 0.80) {
      call("stop_timer", json::object(), "stop");
    } else if (r < 0.84 && on("signout")) {
      call("sign_out", json::object(), "signout");
    } else if (r < 0.86 && on("kill")) {
      quit();
    } else if (r < 0.92 && on("sleep")) {
      const int64_t away = minutes * kMinute + uniform(0, 59) * kSecond;
      note("asleep for " + std::to_string(away / 1000) + " s");
      const int64_t from = now();
      line("agent", [&] { return json(sim_->suspend(away)); });
      truth_.sleeps.push_back({from, from + away});
      input({{"keys", 5}});
      advance(2 * kSecond);
    } else {
      work(minutes);
    }
  }

  std::string project_id(const std::string& name) const {
    auto it = project_ids_.find(name);
    return it == project_ids_.end() ? name : it->second;
  }

  std::string other_user() const { return last_user_ == kAccounts[0].id ? kAccounts[1].id : kAccounts[0].id; }

  void sign_in(const std::string& id) {
    const Account& a = id == kAccounts[1].id ? kAccounts[1] : kAccounts[0];
    if (!ok(call("login", {{"email", a.email}, {"password", a.password}}))) return advance(kMinute);
    if (phase_ == "needs_policy" && !ok(call("accept_policy"))) return;
    // The title then changes once a minute instead of every second: fewer lines.
    call("set_preference", {{"key", "menu_bar_seconds"}, {"value", false}});
  }

  // The user types in bursts: a handful of keys and mouse moves, then up to four minutes.
  void work(int64_t minutes) {
    note("works " + std::to_string(minutes) + " min");
    int64_t left = minutes * kMinute + uniform(0, 59) * kSecond;
    const size_t deaths = truth_.deaths.size();
    while (left > 0 && truth_.deaths.size() == deaths && phase_ == "running") {
      const int64_t chunk = std::min<int64_t>(left, uniform(150, 240) * kSecond);
      input({{"keys", uniform(5, 80)}, {"clicks", uniform(0, 5)}, {"moves", uniform(0, 30)}, {"app", "Editor"}});
      advance(chunk);
      left -= chunk;
    }
  }

  void resolve_idle(bool discard) {
    const json p = pending_idle_;
    const std::string user = user_;
    const json a = call("resolve_idle", {{"discard", discard}});
    // A discard the agent died during may have reached the server: the span may be
    // missing (it only excuses time, never counts it).
    if (ok(a) || a.is_null()) {
      if (discard)
        truth_.discards.push_back({user, p["entry_id"], {p["from_ms"].get<int64_t>(), p["to_ms"].get<int64_t>()}});
    } else if (!a.is_null()) {
      advance(kMinute);  // refused or unreachable: the span stays pending for another try
    }
  }

  // Time worked earlier that day, before the first start: a slot of its own per entry so
  // that none overlaps another.
  void add_manual() {
    const int64_t slot = manual_slot_++;
    const std::string project = project_id(chance(0.5) ? kProjects[0] : kProjects[1]);
    const int64_t duration = uniform(5, 30) * 60;
    if (slot >= 15) return advance(kMinute);
    const int64_t day0 = kFirstDay + (day_ - 1) * kDayMs;
    const int64_t started = day0 + slot * 30 * kMinute;
    json body{{"project_id", project}, {"started_at", clock_text(started) + "+00:00"}, {"duration_seconds", duration},
              {"note", "chaos day " + std::to_string(day_) + " slot " + std::to_string(slot)}};
    const std::string user = user_;
    json a = call("add_manual_time", {{"body", body}});
    // Died on the way: the user never saw an answer, and the server may have taken it.
    const std::string result = a.is_null() ? "unknown" : ok(a) ? a["result"].get<std::string>()
                                                                : a.value("error", json("?")).dump();
    truth_.manuals.push_back({user, project, started, duration, result});
  }

  void quit() {
    quitting_ = true;
    const size_t deaths = truth_.deaths.size();
    call("quit_app", json::object(), "quit");
    if (truth_.deaths.size() == deaths && dialog_) {
      // A timer runs: "Stop timer and quit". It ends once the stop is done; the end of
      // its output shows it.
      dialog_ = false;
      line("quit", [&] {
        sim_->send({{"dialog", "Stop timer and quit"}});
        return json(sim_->advance(0));
      });
    }
    quitting_ = false;
  }

  // The end of the day: the faults stop, the user stops the timer, and the agent gets
  // the minutes it needs to sync its buffer and send its queue.
  void settle() {
    server_.control("DELETE", "/_control/faults");
    if (offline_until_) {
      server_.set_offline(false);
      truth_.outages.back().to = now();
      offline_until_ = 0;
    }
    note("day ends: faults off");
    settle_session(last_user_.empty() ? kAccounts[0].id : last_user_);
    // The other user comes in too, as the next morning would: their time that waits in
    // the agent (a stop sign-out could not deliver, manual time) goes out in their own
    // session, never in another's.
    const std::string other = other_user();
    call("sign_out", json::object(), "day_end");
    settle_session(other);
  }

  void settle_session(const std::string& id) {
    // Twice at most: a session that ends under the stop is signed in again, as the user
    // would, so the stop the agent kept for it goes out.
    for (int attempt = 0; attempt < 2; ++attempt) {
      for (int i = 0; i < 12 && phase_ != "ready" && phase_ != "running"; ++i) {
        if (phase_ == "signed_out") sign_in(id);
        else if (phase_ == "needs_policy") call("accept_policy");
        else if (phase_ == "recovery") {
          const std::string entry = recovery_["entry_id"];
          if (ok(call("stop_recovered"))) truth_.stopped_at_last_sync.push_back(entry);
        } else advance(30 * kSecond);
      }
      if (pending_idle_.is_object()) resolve_idle(false);
      if (phase_ == "running") call("stop_timer", json::object(), "day_end");
      if (phase_ != "signed_out") break;
    }
    for (int i = 0; i < 5 && (i < 2 || queued_manual_ > 0); ++i) advance(90 * kSecond);
  }

  const DayConfig& cfg_;
  driver::DevServerProcess& server_;
  std::mt19937_64 rng_;
  const int day_;
  std::unique_ptr<SharedTime> clock_;
  std::unique_ptr<driver::SimProcess> sim_;
  Truth truth_;

  // What the agent last showed.
  std::string phase_ = "loading", running_, user_, last_user_, notice_;
  json recovery_, pending_idle_;
  int queued_manual_ = 0;
  std::map<std::string, std::string> project_ids_;  // name -> id
  bool dialog_ = false;

  // The line being played.
  std::string action_ = "agent";
  int64_t line_start_ = 0;
  std::vector<size_t> ended_;
  bool quitting_ = false;
  int lines_ = 0;

  int64_t offline_until_ = 0;
  int64_t manual_slot_ = 0;
};

}  // namespace

uint64_t day_seed(uint64_t run_seed, int day) {
  // splitmix64 of the pair: neighbouring seeds and days give unrelated streams.
  uint64_t z = run_seed + 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(day);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

DayResult play_day(const DayConfig& config, driver::DevServerProcess& server, uint64_t run_seed, int day) {
  Player p(config, server, day_seed(run_seed, day), day);
  return p.play();
}

}  // namespace tq::chaos
