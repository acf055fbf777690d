// tq-chaos: simulated working days of the agent against the development server, with
// random faults, each judged against the ground truth the driver kept. See tools/README.md.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "day.h"

namespace {

constexpr const char* kUsage =
    "usage: tq-chaos [--days N | --day D] [--seed S] [--faults LIST] [--keep-going] [--bench]\n"
    "                [--request-timeout-ms MS] [--work-dir DIR] [--verbose] [--dump DIR]\n"
    "  LIST: comma-separated of outage,burst,slow,lost,kill,midwrite,sleep,signout (default all; \"none\")\n";

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::set<std::string> parse_faults(const std::string& text, bool& ok) {
  static const std::set<std::string> kAll = {"outage", "burst", "slow", "lost", "kill", "midwrite", "sleep", "signout"};
  std::set<std::string> out;
  ok = true;
  if (text == "all") return kAll;
  if (text == "none") return out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (!kAll.count(item)) ok = false;
    out.insert(item);
  }
  return out;
}

std::string join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : ",") + x;
  return out.empty() ? "none" : out;
}

}  // namespace

int main(int argc, char** argv) {
  int days = 20, only_day = 0;
  uint64_t seed = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
  std::string faults_text = "all";
  bool keep_going = false, bench = false;
  tq::chaos::DayConfig cfg;
  cfg.sim_bin = TQ_SIM_BIN;
  cfg.server_bin = TQ_DEVSERVER_BIN;
  std::filesystem::path work_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fputs(kUsage, stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (a == "--days") days = std::stoi(value());
      else if (a == "--day") only_day = std::stoi(value());
      else if (a == "--seed") seed = std::stoull(value());
      else if (a == "--faults") faults_text = value();
      else if (a == "--keep-going") keep_going = true;
      else if (a == "--bench") bench = keep_going = true;
      else if (a == "--request-timeout-ms") cfg.request_timeout_ms = std::stoi(value());
      else if (a == "--work-dir") work_dir = value();
      else if (a == "--verbose") cfg.verbose = true;
      else if (a == "--dump") cfg.dump = value();
      else if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } catch (const std::exception&) {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  bool faults_ok = false;
  cfg.faults = parse_faults(faults_text, faults_ok);
  if (!faults_ok || days < 1 || cfg.request_timeout_ms < 50) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const bool own_dir = work_dir.empty();
  if (own_dir) {
    char tmpl[] = "/tmp/tq-chaos-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("tq-chaos: mkdtemp");
      return 1;
    }
    work_dir = tmpl;
  }
  cfg.dir = work_dir;
  std::filesystem::create_directories(cfg.dir);

  const std::string replay_flags = " --faults " + join(cfg.faults);
  std::printf("tq-chaos: seed %llu, %s, faults %s\n", static_cast<unsigned long long>(seed),
              only_day ? ("day " + std::to_string(only_day)).c_str() : (std::to_string(days) + " days").c_str(),
              join(cfg.faults).c_str());
  std::fflush(stdout);

  int failed = 0, played = 0;
  int64_t unaccounted_ms = 0, applied_twice = 0, virtual_ms = 0, lines = 0;
  {
    tq::driver::DevServerProcess server(cfg.server_bin, cfg.dir / "clock");
    if (!server.started()) return 1;
    const int first = only_day ? only_day : 1, last = only_day ? only_day : days;
    for (int day = first; day <= last; ++day) {
      tq::chaos::DayResult r = tq::chaos::play_day(cfg, server, seed, day);
      ++played;
      unaccounted_ms += r.verdict.unaccounted_ms;
      applied_twice += r.verdict.applied_twice;
      virtual_ms += r.virtual_ms;
      lines += r.lines;
      if (r.verdict.ok()) {
        if (!bench) std::printf("day %d: ok (%d lines)\n", day, r.lines);
        std::fflush(stdout);
        continue;
      }
      ++failed;
      std::printf("day %d: FAILED (seed %llu)\n  first divergence: %s\n", day, static_cast<unsigned long long>(seed),
                  r.verdict.divergences[0].c_str());
      for (size_t i = 1; i < r.verdict.divergences.size() && i < 4; ++i)
        std::printf("  then: %s\n", r.verdict.divergences[i].c_str());
      if (r.verdict.divergences.size() > 4) std::printf("  (%zu more)\n", r.verdict.divergences.size() - 4);
      std::printf("  the driver's last actions:\n%s", r.recent.c_str());
      std::printf("  replay: tq-chaos --seed %llu --day %d%s --verbose\n", static_cast<unsigned long long>(seed), day,
                  replay_flags.c_str());
      std::fflush(stdout);
      if (!keep_going) break;
    }
  }  // the server ends here, so its CPU time is counted below
  const double cpu = cpu_seconds(RUSAGE_SELF) + cpu_seconds(RUSAGE_CHILDREN);
  std::printf(
      "tq-chaos: %d day(s) played, %d failed; %lld s unaccounted for; %lld body(ies) applied twice\n"
      "tq-chaos: %.1f simulated hours, %lld lines to tq-sim, %.1f CPU s (driver, sim and server): %.2f days per CPU "
      "second\n",
      played, failed, static_cast<long long>(unaccounted_ms / 1000), static_cast<long long>(applied_twice),
      static_cast<double>(virtual_ms) / 3.6e6, static_cast<long long>(lines), cpu, cpu > 0 ? played / cpu : 0.0);
  if (failed) std::printf("tq-chaos: replay the run with --seed %llu%s\n", static_cast<unsigned long long>(seed), replay_flags.c_str());
  if (own_dir) std::filesystem::remove_all(work_dir);
  return failed ? 1 : 0;
}
