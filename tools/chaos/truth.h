#pragma once
// What the chaos driver knows of a day without asking the server: what the user did and
// what the agent showed them. The oracle holds the server's ledger against it.
//
// Times are milliseconds since the epoch on the one virtual clock (the server's clock is
// not shifted in chaos days, so agent time and server time are the same).

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace tq::chaos {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kSecond = 1'000;
constexpr int64_t kMinute = 60'000;

struct Span {
  int64_t from = 0, to = 0;
};

// A stretch during which a user's timer ran as the agent showed it. It ended somewhere in
// [end_lo, end_hi]: a stop between the click and its answer, an end the agent showed
// somewhere within the line that showed it.
struct Run {
  std::string user_id, entry_id;
  int64_t start = 0;
  int64_t end_lo = kNever, end_hi = kNever;
  // "open"; the user's "stop", "switch", "signout", "quit", "day_end"; "agent" (the agent
  // ended it by itself, with `notices` said on the way); "killed" (the agent died with it
  // running: continued if the user resumes it after the restart).
  std::string end = "open";
};

struct Notice {
  std::string user_id;  // who was signed in when it showed ("" when nobody)
  std::string text;
  int64_t at = 0;       // the start of the line that showed it
};

struct Death {
  int64_t at = 0;
  std::string how;  // "kill", "midwrite", "quit"
};

struct Manual {
  std::string user_id, project_id;
  int64_t started_at = 0, duration_s = 0;
  std::string result;  // "saved", "pending", "queued", "unknown" (the agent died), or the error text
};

struct Truth {
  std::vector<Run> runs;
  std::vector<Span> sleeps;                   // the computer asleep
  std::vector<Span> outages;                  // the server unreachable
  std::vector<Death> deaths;
  std::vector<Notice> notices;                // snapshot notices and notifications
  std::vector<Manual> manuals;
  struct Discard {
    std::string user_id, entry_id;
    Span span;
  };
  std::vector<Discard> discards;              // idle spans the user discarded
  std::vector<std::string> stopped_at_last_sync;  // entries the user stopped that way
  std::deque<std::string> recent;             // the driver's last actions, for reports
};

}  // namespace tq::chaos
