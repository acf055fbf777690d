#include "tracker/tracker.h"

namespace tq {
namespace {

Snapshot initial_state(const TrackerConfig& config, const TrackerServices& services, const Settings& settings,
                       uint64_t queued) {
  Snapshot s;
  s.phase = Phase::kLoading;
  s.totals_at_ms = services.clock.now_ms();
  s.online = true;
  s.app_url = config.app_url;
  s.version = config.version;
  s.platform = config.platform;
  s.settings = settings;
  s.queued_manual = queued;
  s.screen_permission = services.screen.preflight();
  return s;
}

}  // namespace

Tracker::Tracker(TrackerConfig config, TrackerServices services, StateSink sink)
    : config_(std::move(config)),
      services_(services),
      op_lock_(services.clock),
      api_(config_.api, services.clock, services.session_store),
      settings_(config_.settings_path),
      offline_(config_.settings_path.parent_path() / "offline_heartbeats.json"),
      queue_(config_.settings_path.parent_path() / "manual_queue.json"),
      store_(initial_state(config_, services_, settings_.get(), queue_.size()),
             [this] { return api_.server_offset_ms(); }),
      activity_(services.input, services.clock, store_, services.screen),
      requests_(api_, services.clock, stop_.get_token()),
      totals_(api_, services.clock, services.system_info, store_),
      recovery_(api_, services.clock, store_, settings_, offline_, totals_, requests_, op_lock_),
      heartbeats_(api_, services.clock, store_, offline_, activity_, totals_),
      timer_(api_, services.clock, store_, offline_, activity_, totals_, recovery_, requests_, heartbeats_, op_lock_),
      session_(SessionConfig{config_.platform, config_.version}, api_, services.clock, store_, settings_,
               services.system_info, services.login_item, totals_, recovery_, timer_, heartbeats_, requests_,
               op_lock_),
      manual_(api_, services.clock, store_, queue_, services.notifier, totals_),
      idle_(api_, store_, offline_, totals_) {
  // Tasks waiting on the clock for a state (an entry to run, a connection) see it once
  // it has been delivered.
  store_.set_sink([this, sink = std::move(sink)](const Snapshot& s, Transition t) {
    if (sink) sink(s, t);
    services_.clock.notify();
  });
  settings_.set_publish([this](const Settings& s, uint64_t version) { store_.settings_changed(s, version); });
  // Any answer of the server means it is reachable again.
  api_.set_answer_listener([this] { store_.connection_changed(true); });
}

std::optional<OfflineBuffer> Tracker::offline_buffer() const {
  std::vector<OfflineBuffer> all = offline_.all();
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

OpStatus Tracker::resume_recovered() {
  const bool had_offer = store_.recovery().has_value();
  OpStatus r = recovery_.resume();
  // Let the server see the resumed entry alive now rather than in a minute.
  if (r && had_offer && store_.phase() == Phase::kRunning) heartbeats_.tick();
  return r;
}

OpStatus Tracker::set_preference(std::string_view key, bool value) {
  bool Settings::*field = nullptr;
  if (key == "autostart") field = &Settings::autostart;
  else if (key == "menu_bar_seconds") field = &Settings::menu_bar_seconds;
  else if (key == "show_zero_when_stopped") field = &Settings::show_zero_when_stopped;
  else return err(OpError::refused(op_code::kUnknownSetting));

  if (field == &Settings::autostart) {
    if (auto failure = services_.login_item.set_enabled(value))
      return err(OpError::refused(op_code::kLoginItem, *failure));
  }
  settings_.update([&](Settings& s) { s.*field = value; });
  return Ok{};
}

}  // namespace tq
