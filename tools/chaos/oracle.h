#pragma once
// Judges a chaos day: the server's ledger (/_control/state, /_control/applied) against
// the ground truth the driver kept. The rules are listed, with their reasons, in
// tools/README.md ("The chaos oracle").

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "truth.h"

namespace tq::chaos {

struct Verdict {
  // Every divergence found, the rule's number first; the first is the one to look at.
  std::vector<std::string> divergences;
  int64_t unaccounted_ms = 0;  // seconds ran but not counted, or counted but not ran
  int64_t applied_twice = 0;   // request bodies applied more than once
  bool ok() const { return divergences.empty(); }
};

struct OracleConfig {
  int64_t silence_ms = 10 * kMinute;  // the server's silence close
  int64_t now = 0;                    // when the ledger was read
  std::vector<std::string> user_ids = {"usr_member", "usr_manager"};
};

Verdict judge(const Truth& truth, const nlohmann::json& state, const nlohmann::json& applied,
              const OracleConfig& config);

// "2024-05-06T09:31:00.250" for reports.
std::string clock_text(int64_t ms);

}  // namespace tq::chaos
