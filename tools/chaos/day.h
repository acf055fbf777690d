#pragma once
// One chaos day: a working day of the simulated agent (tq-sim) against tq-devserver on
// one virtual clock, with the faults of the enabled classes, then judged.

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "oracle.h"
#include "processes.h"

namespace tq::chaos {

struct DayConfig {
  std::string sim_bin, server_bin;
  std::filesystem::path dir;  // scratch: the clock file and the agent's data per day
  // Fault classes: outage, burst, slow, lost, kill, midwrite, sleep, signout.
  std::set<std::string> faults;
  int request_timeout_ms = 250;  // the sim's cap on every request's real time limit
  bool verbose = false;          // every action on standard error as it is played
  std::filesystem::path dump;    // when set: the ledger and the truth of each day, as JSON
};

struct DayResult {
  Verdict verdict;
  int64_t virtual_ms = 0;  // simulated time the day covered
  int lines = 0;           // lines sent to tq-sim
  std::string recent;      // the driver's last actions, for a failure report
};

// The day's seed is derived from the run's seed and the day's number, so one day replays
// alone (`tq-chaos --seed S --day D`).
uint64_t day_seed(uint64_t run_seed, int day);

// Plays day `day` (1-based) against `server`, which it resets first.
DayResult play_day(const DayConfig& config, driver::DevServerProcess& server, uint64_t run_seed, int day);

}  // namespace tq::chaos
