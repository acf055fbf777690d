#pragma once
// Update check, announcement and installation. The check asks the update endpoint for a
// release; the "updater" task announces each new one once; install() downloads the
// signed archive, verifies it against the built-in public key, unpacks it beside the
// installed application, swaps it in, remembers the running entry and restarts.
//
// Thread-safe: the task and any number of install() calls may run at once; installs are
// serialised.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "state/state_store.h"
#include "tracker/op_error.h"
#include "tracker/settings_store.h"
#include "updater/announcement.h"
#include "updater/release.h"
#include "updater/update_http.h"
#include "util/clock.h"
#include "util/result.h"

namespace tq {

#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#else
#error "unsupported processor architecture"
#endif


struct UpdaterConfig {
  std::string base_url;  // the API base URL
  std::string current_version = "0.1.0";
  std::string target = "linux";  // operating-system name, also in the User-Agent
  std::string arch = kBuildArch;
  // Base64 of the two-line minisign public-key file; empty: nothing is ever installed.
  std::string public_key;
  // The installed application directory and its executable's name inside it; an empty
  // directory, or one without the install marker, refuses installation.
  std::filesystem::path app_dir;
  std::string executable = "tessaro-dorvik";
  // Who replaces that directory (its install.json): a package's copy is never replaced
  // by the agent; its offers are announced as coming through the system's updates.
  InstallManager managed_by = InstallManager::kSelf;
  // Time limits and size caps; the requests go through the tracker's HTTP client, with
  // its User-Agent.
  UpdateHttpOptions http;
};

// Replaces the process with the executable at `exe` (the app shell's exec). It returns
// only when that failed, or in tests.
using RestartStep = std::function<void(const std::filesystem::path& exe)>;

class Updater {
 public:
  // The services outlive the updater.
  Updater(UpdaterConfig config, Clock& clock, StateStore& store, SettingsStore& settings, HttpClient& http,
          RestartStep restart);

  // The offered release when it is an update, else nothing. Failures are logged at Info
  // ("update check failed: ...") and return nothing.
  std::optional<Release> check(std::stop_token stop = {});

  // Installs the offered release and restarts. Succeeds once the restart step has run (in
  // production it does not return); refused with "no_update" or "update_failed", and
  // with "update_by_package" at once, touching nothing, when a package manages the copy.
  OpStatus install();

  // One check of the "updater" task: announces an offered version when it is new, or
  // offered again after a withdrawal or a failed installation (see announcement.h).
  void check_and_announce(std::stop_token stop);

  // Cuts an installation's requests short (process exit); it then fails as any other.
  void shutdown() { stop_.request_stop(); }

  Clock& clock() { return clock_; }
  StateStore& store() { return store_; }

 private:
  // The check without its logging: nothing (no update), a release, or the failure.
  Result<std::optional<Release>, std::string> check_once(std::stop_token stop);
  // Download, verification, extraction and swap; the new executable's path.
  Result<std::filesystem::path, std::string> download_and_replace(const Release& release);

  const UpdaterConfig config_;
  Clock& clock_;
  StateStore& store_;
  SettingsStore& settings_;
  HttpClient& http_;
  const RestartStep restart_;
  ClockMutex install_m_;
  UpdateAnnouncement announcement_;
  std::stop_source stop_;
};

// The "updater" task body: first check 20 s after start, then every six hours, each with
// check_and_announce (the app's reactions notify).
void run_updater_task(Updater& updater, std::stop_token stop);

// The default restart step: exec of `exe` with no arguments, other descriptors closed.
// Returns (after logging) only when the exec failed.
void exec_new_binary(const std::filesystem::path& exe);

}  // namespace tq
