#pragma once
// Sign-in, the session bootstrap and refresh, sign-out, project pins and the page's
// pass-through requests.

#include <optional>
#include <string>

#include "api/api_client.h"
#include "platform/login_item.h"
#include "platform/system_info.h"
#include "state/state_store.h"
#include "tracker/entry_requests.h"
#include "tracker/heartbeat_service.h"
#include "tracker/op_error.h"
#include "tracker/recovery_service.h"
#include "tracker/settings_store.h"
#include "tracker/timer_service.h"
#include "tracker/totals_service.h"
#include "util/clock.h"

namespace tq {

struct SessionConfig {
  std::string platform;  // operating-system name reported when registering the device
  std::string version;
};

class SessionService {
 public:
  SessionService(SessionConfig config, ApiClient& api, Clock& clock, StateStore& store, SettingsStore& settings,
                 SystemInfo& system_info, LoginItem& login_item, TotalsService& totals, RecoveryService& recovery,
                 TimerService& timer, HeartbeatService& heartbeats, EntryRequests& requests, ClockMutex& op_lock)
      : config_(std::move(config)), api_(api), clock_(clock), store_(store), settings_(settings),
        system_info_(system_info), login_item_(login_item), totals_(totals), recovery_(recovery), timer_(timer),
        heartbeats_(heartbeats), requests_(requests), op_lock_(op_lock) {}

  // The start-up session check; runs only while the phase is loading. True when finished
  // (or nothing to do), false when it must be retried later. REQUIRES: op_lock not held.
  bool bootstrap();
  OpStatus sign_in(const std::string& email, const std::string& password);
  OpStatus accept_policy();
  // Never waits on other operations: what holds the operation lock is interrupted. The
  // running entry is stopped as any stop is, then the session ends on the server and
  // here. Takes at most about 16 s (a second for the lock, three stop attempts of at most
  // 2 s with their waits of 1, 2 and 4 s, and 2 s for the sign-out request). Call it on
  // a thread of its own, not behind the operations it interrupts.
  void sign_out();
  // Projects and totals again; nothing before the session is in use.
  OpStatus refresh_data();
  OpStatus set_pinned(const std::string& project_id, bool pinned);
  // The server's JSON answer to an allowed request of the page.
  OpResult<nlohmann::json> pass_through(const std::string& method, const std::string& path,
                                        const std::optional<nlohmann::json>& body);

 private:
  // user, policy or device, projects, totals and the open entry, applied as one transition
  // under generation `g`. REQUIRES: op_lock held.
  Result<void, ApiError> refresh(Generation g);
  Result<void, ApiError> register_device();
  ApiResult<std::vector<Project>> fetch_projects();
  std::string computer_name();
  void initialize_autostart_once();

  const SessionConfig config_;
  ApiClient& api_;
  Clock& clock_;
  StateStore& store_;
  SettingsStore& settings_;
  SystemInfo& system_info_;
  LoginItem& login_item_;
  TotalsService& totals_;
  RecoveryService& recovery_;
  TimerService& timer_;
  HeartbeatService& heartbeats_;
  EntryRequests& requests_;
  ClockMutex& op_lock_;
};

}  // namespace tq
