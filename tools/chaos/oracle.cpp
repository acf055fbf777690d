#include "oracle.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "util/rfc3339.h"

namespace tq::chaos {
namespace {

using nlohmann::json;
using Spans = std::vector<Span>;

int64_t ms(const json& t) { return t.is_string() ? parse_rfc3339_ms(t.get<std::string>(), -1) : -1; }

Spans normal(Spans s) {
  std::sort(s.begin(), s.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  Spans out;
  for (const Span& x : s) {
    if (x.to <= x.from) continue;
    if (!out.empty() && x.from <= out.back().to) out.back().to = std::max(out.back().to, x.to);
    else out.push_back(x);
  }
  return out;
}

// a less b, both normal.
Spans minus(const Spans& a, const Spans& b) {
  Spans out;
  for (Span x : a) {
    for (const Span& y : b) {
      if (y.to <= x.from || y.from >= x.to) continue;
      if (y.from > x.from) out.push_back({x.from, y.from});
      x.from = std::max(x.from, y.to);
      if (x.from >= x.to) break;
    }
    if (x.from < x.to) out.push_back(x);
  }
  return out;
}

int64_t total(const Spans& s) {
  int64_t sum = 0;
  for (const Span& x : s) sum += x.to - x.from;
  return sum;
}

std::string span_text(Span s) {
  return clock_text(s.from) + " to " + clock_text(s.to) + " (" + std::to_string((s.to - s.from) / 1000) + " s)";
}

// Sentences with which the agent tells a user that time up to the entry's last
// heartbeat is all that was kept (a refusal or a closure it learned of from the server).
bool tells_loss(const std::string& text) {
  static const char* const kTold[] = {
      "Synced ",  // with refused minutes; checked against the sync's numbers by rule 4
      "Offline time couldn't be synced: ",
      "The timer stopped at the end of your offline time.",
      "The timer was stopped while you were offline.",
      "Your session has ended. Sign in again.",
  };
  for (const char* t : kTold)
    if (text.starts_with(t)) {
      // A refusal the agent brought on itself tells nothing the user could act on.
      return text.find("Idempotency-Key") == std::string::npos;
    }
  return false;
}

std::string sync_notice_prefix(int64_t accepted, int64_t rejected) {
  return "Synced " + std::to_string(accepted) + " offline minute(s); " + std::to_string(rejected) +
         " weren't counted because ";
}

struct Judge {
  const Truth& truth;
  const json& state;
  const json& applied;
  const OracleConfig& cfg;
  Verdict v;

  void diverge(int rule, const std::string& text) {
    v.divergences.push_back("rule " + std::to_string(rule) + ": " + text);
  }

  // The end of the outage that covers `t`, or `t`.
  int64_t reach(int64_t t) const {
    for (const Span& o : truth.outages)
      if (o.from <= t && t < o.to) return o.to;
    return t;
  }

  static int64_t last_beat(const json& e) {
    int64_t last = ms(e["started_at"]);
    for (const json& h : e["heartbeats"]) last = std::max(last, ms(h["at"]));
    return last;
  }

  // Why the time of run `r` after its entry's end may be missing, or "".
  // `told`: entries whose refused minutes the user was told of.
  std::string tail_excuse(const Run& r, const json& e, const std::set<std::string>& told) const {
    const int64_t end = ms(e["ended_at"]);
    if (end < 0 || end != last_beat(e)) return "";
    // Minutes past the server's offline limit are refused, and the entry ends where the
    // accepted ones do; the user heard that whenever the sync came.
    if (told.count(e["id"]))
      for (const json& s : e["syncs"])
        if (s["reason"] == "too_long_offline") return "the server refused the minutes past its offline limit";
    const int64_t until = (r.end_hi == kNever ? cfg.now : reach(r.end_hi)) + 2 * kMinute;
    // The server closes an entry it has not heard from for its silence limit: a sleep
    // that began after the last heartbeat and ended later than that limit after it.
    for (const Span& s : truth.sleeps)
      if (s.to - end > cfg.silence_ms && s.from >= end && s.from <= std::min(r.end_hi, cfg.now))
        return "the computer slept from " + clock_text(s.from);
    for (const Death& d : truth.deaths)
      if (d.at >= end && d.at <= until) return "the agent ended (" + d.how + ") at " + clock_text(d.at);
    for (const std::string& id : truth.stopped_at_last_sync)
      if (id == e["id"]) return "the user stopped it at its last sync";
    for (const Notice& n : truth.notices)
      if (n.user_id == r.user_id && n.at >= end - kMinute && n.at <= until && tells_loss(n.text))
        return "the user was told: " + n.text;
    return "";
  }

  void run() {
    std::map<std::string, const json*> by_id;
    for (const json& e : state["entries"]) by_id[e["id"]] = &e;

    for (const std::string& u : cfg.user_ids) {
      std::vector<const json*> tracked, manual;
      for (const json& e : state["entries"])
        if (e["user_id"] == u && !e["deleted"].get<bool>())
          (e["source"] == "tracked" ? tracked : manual).push_back(&e);

      // 1. No second of the user's counts twice.
      for (const json& pair : state["overlaps"])
        if (by_id.count(pair[0]) && (*by_id[pair[0]])["user_id"] == u)
          diverge(1, u + ": entries " + pair[0].get<std::string>() + " and " + pair[1].get<std::string>() +
                         " count the same time");

      // 3. Every heartbeat minute taken once.
      for (const json* e : tracked) {
        std::set<std::string> times;
        std::set<int64_t> ats;
        for (const json& h : (*e)["heartbeats"]) {
          if (!times.insert(h["client_time"].get<std::string>()).second)
            diverge(3, u + ": entry " + (*e)["id"].get<std::string>() + " took the heartbeat of " +
                           h["client_time"].get<std::string>() + " twice (" + h["via"].get<std::string>() + ")");
          if (!ats.insert(ms(h["at"])).second)
            diverge(3, u + ": entry " + (*e)["id"].get<std::string>() + " holds two heartbeats at " +
                           clock_text(ms(h["at"])));
        }
      }

      // 4. Refused offline minutes: the user saw the refusing sync's own numbers.
      std::multiset<std::string> told;
      // One notice can tell several syncs' verdicts (an entry's batches, several entries),
      // sentence after sentence.
      for (const Notice& n : truth.notices) {
        if (n.user_id != u) continue;
        for (size_t at = n.text.find("Synced "); at != std::string::npos; at = n.text.find("Synced ", at + 1)) {
          const size_t because = n.text.find(" because ", at);
          if (because != std::string::npos) told.insert(n.text.substr(at, because + 9 - at));
        }
      }
      std::set<std::string> told_entries;
      for (const json* e : tracked)
        for (const json& s : (*e)["syncs"]) {
          const int64_t a = s["accepted"], r = s["rejected"];
          if (r == 0) continue;  // nothing refused: nothing the user must hear of
          // The verdict went down with the agent when it died as the answer came in; it
          // would have been told, so what it deducted counts as told.
          const int64_t at = ms(s["at"]);
          if (std::any_of(truth.deaths.begin(), truth.deaths.end(),
                          [&](const Death& d) { return d.at >= at && d.at - at <= 5 * kSecond; })) {
            told_entries.insert((*e)["id"]);
            continue;
          }
          auto it = told.find(sync_notice_prefix(a, r));
          if (it == told.end()) {
            diverge(4, u + ": the sync of entry " + (*e)["id"].get<std::string>() + " at " + clock_text(ms(s["at"])) +
                           " refused " + std::to_string(r) + " minute(s) (" +
                           (s["reason"].is_string() ? s["reason"].get<std::string>() : "no reason") +
                           ", accepted " + std::to_string(a) + ") and the user never saw those numbers");
          } else {
            told.erase(it);
            told_entries.insert((*e)["id"]);
          }
        }

      // The truth's seconds, the uncertain ones around each end, and what may be missing.
      Spans ran, maybe, excused, counted;
      for (const Run& r : truth.runs) {
        if (r.user_id != u) continue;
        const int64_t lo = std::min(r.end_lo, cfg.now), hi = std::min(r.end_hi, cfg.now);
        ran.push_back({r.start, lo});
        maybe.push_back({lo, hi});
      }
      for (const auto& d : truth.discards)
        if (d.user_id == u) excused.push_back(d.span);
      for (const json* e : tracked) {
        for (const json& c : (*e)["counted_spans"]) counted.push_back({ms(c["from"]), ms(c["to"])});
        if (told_entries.count((*e)["id"]))
          for (const json& d : (*e)["deductions"])
            if (d["reason"] == "gap") excused.push_back({ms(d["from"]), ms(d["to"])});
      }

      // 6. A stop by the user ends the entry at the stop. Every run is held to it: an
      // entry that went on after the user stopped it (resumed later) lost that stop.
      for (const Run& run : truth.runs) {
        const Run* r = &run;
        const std::string& id = r->entry_id;
        if (r->user_id != u) continue;
        if (!by_id.count(id)) {
          diverge(6, u + ": the agent showed entry " + id + " running; the server has no such entry");
          continue;
        }
        const json& e = *by_id[id];
        const int64_t end = e["ended_at"].is_string() ? ms(e["ended_at"]) : kNever;
        const bool user_stop = r->end == "stop" || r->end == "switch" || r->end == "signout" ||
                               r->end == "quit" || r->end == "day_end";
        const std::string why = end < r->end_lo ? tail_excuse(*r, e, told_entries) : "";
        if (end < r->end_lo && !why.empty()) excused.push_back({end, r->end_lo});
        if (user_stop && (end < r->end_lo || end > r->end_hi) && why.empty()) {
          diverge(6, u + ": entry " + id + " was stopped by the user (" + r->end + ") between " +
                         clock_text(r->end_lo) + " and " + clock_text(r->end_hi) + "; the server " +
                         (end == kNever ? std::string("still has it open")
                                        : "ended it at " + clock_text(end) + " (" +
                                              (e["stopped_reason"].is_string() ? e["stopped_reason"].get<std::string>()
                                                                               : "?") +
                                              ", last heartbeat " + clock_text(last_beat(e)) + ")"));
        }
      }

      // 5. Every second the timer ran is counted, and nothing else.
      ran = normal(ran);
      maybe = normal(maybe);
      excused = normal(excused);
      counted = normal(counted);
      const Spans missing = minus(minus(ran, counted), excused);
      const Spans extra = minus(minus(counted, ran), maybe);
      v.unaccounted_ms += total(missing) + total(extra);
      auto entry_at = [&](int64_t t) {
        for (const Run& r : truth.runs)
          if (r.user_id == u && r.start <= t && t < std::max(r.end_hi == kNever ? cfg.now : r.end_hi, r.start + 1))
            return "run of entry " + r.entry_id + " from " + clock_text(r.start) + " ended by " + r.end;
        return std::string("no run");
      };
      auto entry_text = [&](const std::string& id) {
        if (!by_id.count(id)) return std::string();
        const json& e = *by_id[id];
        std::ostringstream o;
        o << "; the server's entry " << id << ": " << e["started_at"].get<std::string>() << " to "
          << (e["ended_at"].is_string() ? e["ended_at"].get<std::string>() : "open") << " ("
          << (e["stopped_reason"].is_string() ? e["stopped_reason"].get<std::string>() : "-") << "), last heartbeat "
          << clock_text(last_beat(e)) << ", " << e["heartbeats"].size() << " heartbeats, " << e["syncs"].size()
          << " syncs, deductions " << e["deductions"].dump();
        return o.str();
      };
      if (!missing.empty()) {
        std::string id;
        for (const Run& r : truth.runs)
          if (r.user_id == u && r.start <= missing[0].from && missing[0].from < r.end_lo) id = r.entry_id;
        diverge(5, u + ": the timer ran and nothing counts " + span_text(missing[0]) + " [" +
                       entry_at(missing[0].from) + entry_text(id) + "]; " + std::to_string(total(missing) / 1000) +
                       " s missing in all");
      }
      if (!extra.empty()) {
        std::string id;
        for (const json* e : tracked)
          for (const json& c : (*e)["counted_spans"])
            if (ms(c["from"]) <= extra[0].from && extra[0].from < ms(c["to"])) id = (*e)["id"];
        diverge(5, u + ": counted while the user's timer was not running " + span_text(extra[0]) + entry_text(id) +
                       "; " + std::to_string(total(extra) / 1000) + " s in all");
      }

      // 7. Manual time: each entry the agent took arrives once, for its user.
      std::multiset<std::pair<int64_t, int64_t>> held;
      for (const json* e : manual)
        held.insert({ms((*e)["started_at"]), (ms((*e)["ended_at"]) - ms((*e)["started_at"])) / 1000});
      int refusals_told = 0;
      for (const Notice& n : truth.notices)
        if (n.user_id == u && n.text.starts_with("Manual time couldn't be added")) ++refusals_told;
      // Added while the agent died: it may or may not have reached the server, once at most.
      for (const Manual& m : truth.manuals) {
        if (m.user_id != u || m.result != "unknown") continue;
        if (auto it = held.find({m.started_at, m.duration_s}); it != held.end()) held.erase(it);
      }
      for (const Manual& m : truth.manuals) {
        if (m.user_id != u || (m.result != "saved" && m.result != "pending" && m.result != "queued")) continue;
        auto it = held.find({m.started_at, m.duration_s});
        if (it != held.end()) {
          held.erase(it);
        } else if (refusals_told > 0) {
          --refusals_told;
        } else {
          diverge(7, u + ": manual time from " + clock_text(m.started_at) + " (" + std::to_string(m.duration_s) +
                         " s) was " + m.result + " and the server has no such entry of this user");
        }
      }
      for (const auto& [from, secs] : held)
        diverge(7, u + ": a manual entry from " + clock_text(from) + " (" + std::to_string(secs) +
                       " s) that this user never added");
    }

    // 2. No request body applied twice, no key reused for another body.
    std::map<std::string, std::vector<const json*>> seen;
    for (const json& a : applied["applied"])
      if (a["effect"].get<bool>() && a["path"].get<std::string>().starts_with("/v1/entries/"))
        seen[a["user_id"].get<std::string>() + " " + a["method"].get<std::string>() + " " +
             a["path"].get<std::string>() + " " + a["body"].get<std::string>()]
            .push_back(&a);
    for (const auto& [key, list] : seen) {
      if (list.size() < 2) continue;
      v.applied_twice += static_cast<int64_t>(list.size()) - 1;
      std::string text = "applied " + std::to_string(list.size()) + " times:";
      for (const json* a : list)
        text += " [" + (*a)["at"].get<std::string>() + " key " + (*a)["idempotency_key"].get<std::string>() + "]";
      diverge(2, (*list[0])["user_id"].get<std::string>() + " " + (*list[0])["method"].get<std::string>() + " " +
                     (*list[0])["path"].get<std::string>() + " body " + (*list[0])["body"].get<std::string>().substr(0, 300) +
                     " " + text);
    }
    if (applied["idempotency_conflicts"].get<int64_t>() > 0)
      diverge(2, std::to_string(applied["idempotency_conflicts"].get<int64_t>()) +
                     " request(s) reused an Idempotency-Key for another body (422 idempotency_key_reused)");

    std::stable_sort(v.divergences.begin(), v.divergences.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, 7) < b.substr(0, 7);
    });
  }
};

}  // namespace

std::string clock_text(int64_t t) {
  if (t == kNever) return "never";
  std::string s = format_rfc3339_ms(t);
  if (const size_t plus = s.find('+'); plus != std::string::npos) s.resize(plus);
  return s;
}

Verdict judge(const Truth& truth, const json& state, const json& applied, const OracleConfig& config) {
  Judge j{truth, state, applied, config, {}};
  j.run();
  return std::move(j.v);
}

}  // namespace tq::chaos
