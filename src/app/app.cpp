#include "app/app.h"

#include <algorithm>
#include <exception>

#include "app/display_text.h"
#include "updater/install_info.h"
#include "util/log.h"
#include "util/periodic.h"

namespace tq {
namespace {

constexpr const char* kProductName = "Tessaro Dorvik";
// How long the update restart waits for interrupted work to settle: its files written.
constexpr Seconds kDrainLimit{5};

// Who manages the installed copy. A copy whose marker is missing or damaged (a build tree)
// counts as the agent's own: its updates are offered, and installing them is refused
// with the reason logged.
InstallManager install_manager(const std::filesystem::path& app_dir) {
  if (app_dir.empty()) return InstallManager::kSelf;
  const auto info = read_install_info(app_dir);
  if (!info) {
    log::info(log::kUpdater, "updates cannot be installed here: {}", info.error());
    return InstallManager::kSelf;
  }
  return info->managed_by;
}

}  // namespace

App::App(AppConfig config, AppServices services)
    : config_(std::move(config)),
      services_(services),
      dark_mode_(services.appearance),
      status_item_(services.clock, services.desktop, dark_mode_, pictures_),
      dispatcher_(*this, services.notifier),
      popover_(services.clock, *this) {}

App::~App() { shutdown(); }

std::optional<std::string> App::setup() {
  if (config_.data_dir.empty()) return std::string("the application data directory is unknown");
  reactions_ = std::make_unique<Reactions>(
      services_.notifier, Reactions::Shell{[this](std::function<void()> fn) { post(std::move(fn)); },
                                           [this](const std::string& view) { open_main_window(view); },
                                           [this] {
                                             close_main_window();
                                             show_popover();
                                           }});
  ApiConfig api{config_.api_base_url, config_.version, config_.platform};
  if (config_.request_time_limit) {
    api.connect_timeout = *config_.request_time_limit;
    api.total_timeout = *config_.request_time_limit;
  }
  TrackerConfig tc{config_.data_dir / "settings.json", std::move(api),
                   config_.dashboard_origin, config_.version, config_.platform};
  TrackerServices ts{services_.clock,         services_.screen,   services_.login_item,
                     services_.session_store, services_.notifier, services_.system_info,
                     services_.input};
  tracker_ = std::make_unique<Tracker>(std::move(tc), ts,
                                       [this](const Snapshot& s, Transition t) { on_state(s, t); });
  {
    std::lock_guard lk(latest_m_);
    latest_ = std::make_shared<const Snapshot>(tracker_->snapshot());
  }
  UpdaterConfig uc;
  uc.base_url = config_.api_base_url;
  uc.current_version = config_.version;
  uc.target = config_.platform;
  uc.public_key = config_.update_public_key;
  uc.app_dir = config_.app_dir;
  uc.managed_by = install_manager(config_.app_dir);
  RestartStep restart = config_.restart ? config_.restart : RestartStep(exec_new_binary);
  updater_ = std::make_unique<Updater>(std::move(uc), services_.clock, tracker_->store(), tracker_->settings_store(),
                                       tracker_->api().http(), [this, restart](const std::filesystem::path& exe) {
                                         drain_lanes();
                                         restart(exe);
                                       });

  DesktopHandlers handlers;
  handlers.on_command = [this](const std::string& name, const ojson& args,
                               std::function<void(bool, const ojson&)> reply) {
    call(name, args, [reply](const CommandResult& r) {
      if (r) reply(true, r.value());
      else reply(false, ojson(r.error()));
    });
  };
  handlers.on_menu = [this](const std::string& id) { on_menu(id); };
  handlers.on_tray_activate = [this](int x, int y) { on_tray_activate(x, y); };
  handlers.on_second_launch = [this] { on_second_launch(); };
  handlers.on_popover_focus_lost = [this] { popover_.on_focus_lost(); };
  handlers.on_panel_changed = [this] { refresh_status_item(false); };
  // The popover's page refreshes when it mounts; a page kept loaded is shown again
  // without mounting, so every other opening gets the same refresh here.
  handlers.on_popover_shown_without_mount = [this] {
    if (pool_) pool_->submit([this] { (void)tracker_->refresh_data(); });
  };
  services_.desktop.set_handlers(std::move(handlers));

  dark_mode_.check();
  dark_mode_.watch([this] { refresh_status_item(false); });
  refresh_status_item(true);
  pool_ = std::make_unique<WorkerPool>(services_.clock, 4);
  operations_ = std::make_unique<WorkerPool>(services_.clock, 1, "operation");
  if (config_.start_tasks) start_tasks();
  return std::nullopt;
}

void App::start_tasks() {
  supervisor_ = std::make_unique<Supervisor>(services_.clock);
  supervisor_->start("bootstrap", [this] { return [this](std::stop_token st) { bootstrap_task(st); }; });
  supervisor_->start("heartbeat", [this] { return [this](std::stop_token st) { heartbeat_task(st); }; });
  supervisor_->start("reconnect", [this] { return [this](std::stop_token st) { reconnect_task(st); }; });
  supervisor_->start("totals", [this] { return [this](std::stop_token st) { totals_task(st); }; });
  supervisor_->start("menu-bar-title", [this] {
    // The rounds only say when; each draws the newest delivered state, so a state read on
    // the task's thread can never overtake a newer one.
    return [this](std::stop_token st) {
      status_item_.run_title_task(st, [this] { return title_timing(); }, [this] { return latest_shared(); });
    };
  });
  supervisor_->start("activity", [this] {
    return [this](std::stop_token st) {
      // The seconds of a running timer are drawn on the tick's wake-up.
      const TickRider rider{[this](bool on) { status_item_.carry_seconds(on); },
                            [this] { status_item_.draw_second(title_timing(), [this] { return latest_shared(); }); }};
      run_activity_task(tracker_->activity(), services_.clock, st, rider);
    };
  });
  screenshots_ = std::make_shared<ScreenshotWork>(tracker_->api(), services_.clock, services_.screen,
                                                  tracker_->store(), tracker_->offline());
  supervisor_->start("screenshots", [work = screenshots_] {
    return [work](std::stop_token st) { work->schedule_loop(st); };
  });
  supervisor_->start("screenshot-retry", [work = screenshots_] {
    return [work](std::stop_token st) { work->retry_loop(st); };
  });
  supervisor_->start("updater", [this] { return [this](std::stop_token st) { run_updater_task(*updater_, st); }; });
}

void App::shutdown() {
  if (tracker_) {
    tracker_->shutdown();
    // The tasks end without waiting out their requests.
    tracker_->api().shutdown();
  }
  if (quitting_.joinable()) quitting_.join();
  if (updater_) updater_->shutdown();
  if (supervisor_) supervisor_->stop();
  operations_.reset();
  pool_.reset();
}

void App::call(const std::string& name, const ojson& args,
               std::function<void(const CommandResult&)> reply) {
  const Command* command = find_command(name);
  if (!command) {
    reply(err("command " + name + " not found"));
    return;
  }
  if (auto bad = check_args(*command, args)) {
    reply(err(*bad));
    return;
  }
  auto run = [this, command, args, reply = std::move(reply)] {
    CommandResult result = err(std::string("Something went wrong. Try again."));
    try {
      result = command->run(*this, args);
    } catch (const std::exception& e) {
      log::error(log::kAgent, "command {} failed: {}", command->name, e.what());
    } catch (...) {
      log::error(log::kAgent, "command {} failed", command->name);
    }
    reply(result);
  };
  switch (command->lane) {
    case Lane::kMain: run(); break;
    case Lane::kPool: pool_->submit(std::move(run)); break;
    case Lane::kOperation: operations_->submit(std::move(run)); break;
  }
}

void App::on_state(const Snapshot& s, Transition t) {
  services_.desktop.emit_event("snapshot",
                               to_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  {
    std::lock_guard lk(latest_m_);
    latest_ = std::make_shared<const Snapshot>(s);
  }
  post([this] { refresh_status_item(true); });
  if (reactions_) reactions_->on_state(s, t);
}

TitleTiming App::title_timing() const {
  TitleTiming t;
  t.running = tracker_->phase() == Phase::kRunning;
  t.server_offset_ms = tracker_->store().server_offset_ms();  // follows every answer
  std::lock_guard lk(latest_m_);
  t.seconds = latest_->settings.menu_bar_seconds;
  return t;
}

std::shared_ptr<const Snapshot> App::latest_shared() const {
  std::lock_guard lk(latest_m_);
  return latest_;
}

void App::refresh_status_item(bool with_menu) { status_item_.refresh(*latest_shared(), with_menu); }

void App::close_main_window() { services_.desktop.close_main_window(); }

void App::show_popover() { popover_.open(); }

void App::close_popover() { popover_.close(); }

void App::open_main_window(const std::string& view) {
  popover_.close();
  services_.desktop.open_main_window(view);
}

void App::open_dashboard_page(const std::string& path) {
  const bool well_formed = !path.empty() && path[0] == '/' && path.rfind("//", 0) != 0;
  services_.desktop.open_url(config_.dashboard_origin + (well_formed ? path : "/app"));
}

void App::fix_permission() {
  pool_->submit([this] { request_screen_permission(); });
}

void App::request_screen_permission() {
  const bool granted = services_.screen.request_access();
  if (!granted && config_.screen_privacy_url) services_.desktop.open_url(*config_.screen_privacy_url);
  tracker_->store().screen_permission_changed(services_.screen.preflight());
}

void App::run_in_background(std::function<void()> work) { pool_->submit(std::move(work)); }

void App::run_operation_in_background(std::function<void()> work) { operations_->submit(std::move(work)); }

std::optional<std::string> App::run_operation(const menu_action::Operation& op) {
  using Kind = menu_action::Operation::Kind;
  OpStatus status = Ok{};
  switch (op.kind) {
    case Kind::kStart: status = tracker_->start_timer(op.project_id); break;
    case Kind::kSwitch: status = tracker_->switch_project(op.project_id); break;
    case Kind::kStop: status = tracker_->stop_timer(); break;
    case Kind::kResumeRecovered: status = tracker_->resume_recovered(); break;
    case Kind::kStopRecovered: status = tracker_->stop_recovered(); break;
    case Kind::kSignOut: tracker_->sign_out(); break;
    case Kind::kInstallUpdate: status = install_update(); break;
  }
  if (!status) return display_text(status.error());
  return std::nullopt;
}

void App::quit() {
  if (tracker_->phase() != Phase::kRunning) {
    services_.desktop.exit(0);
    return;
  }
  DialogSpec dialog{"Quit Tessaro Dorvik?",
                  "Your timer is running. Quitting stops it now, and time stops being tracked until "
                  "you start it again.",
                  {"Stop timer and quit", "Cancel"}};
  services_.desktop.show_dialog(dialog, [this](std::optional<std::string> button) {
    if (button != "Stop timer and quit") return;
    // Not on the operations lane, where it would queue behind work that waits on the
    // network: one short stop attempt, then the offline stop, then out.
    if (quitting_.joinable()) return;
    quitting_ = services_.clock.spawn([this](std::stop_token) {
      tracker_->shutdown();
      tracker_->stop_before_quit(config_.quit_stop_limit);  // shuts the client down
      services_.desktop.exit(0);
    });
  });
}

void App::drain_lanes() {
  // The new binary replaces this process: what the lanes hold must settle first (a stop
  // still retrying is kept for the sync, a manual entry in flight is queued), or it is
  // gone. The restart runs on a pool thread, which waits for every other job.
  tracker_->interrupt();
  const bool settled = operations_->wait_idle(kDrainLimit) && pool_->wait_idle(kDrainLimit);
  if (!settled) log::warn(log::kUpdater, "restarting with work still under way");
}

void App::on_menu(const std::string& id) { dispatcher_.dispatch(id); }

void App::on_tray_activate(int, int) { popover_.on_click(); }

void App::on_second_launch() {
  if (tracker_->phase() == Phase::kSignedOut) open_main_window("login");
  else show_popover();
}

OpStatus App::delete_last_screenshot() {
  return tq::delete_last_screenshot(tracker_->api(), tracker_->store(), tracker_->totals());
}
OpStatus App::install_update() { return updater_->install(); }

void App::bootstrap_task(std::stop_token stop) {
  // What start-up settles on (a window or a notification) is the reactions' to show.
  int delay = 2;
  while (!tracker_->bootstrap()) {
    if (!services_.clock.sleep_for(Seconds(delay), stop)) return;
    delay = std::min(delay * 2, 60);
  }
}

void App::heartbeat_task(std::stop_token stop) {
  PeriodicTimer timer(services_.clock, Seconds(60), MissedTick::kDelay);
  if (!timer.tick(stop)) return;  // the immediate first tick
  while (timer.tick(stop)) tracker_->heartbeat_tick();
}

namespace {

// Whether a reconnect round could do anything in state `s` (see the round below).
bool reconnect_has_work(const Snapshot& s) {
  const bool signed_in = s.phase == Phase::kReady || s.phase == Phase::kRecovery;
  return s.phase == Phase::kLoading || (signed_in && !s.online) || (!s.running && s.phase == Phase::kReady) ||
         (s.queued_manual > 0 && (s.phase == Phase::kReady || s.phase == Phase::kRunning));
}

}  // namespace

void App::reconnect_task(std::stop_token stop) {
  while (true) {
    // Online with a timer running (or signed out) there is nothing to reconnect: rather
    // than waking every 30 s to find so, wait for a state that has work (the tracker
    // notifies the clock once each state is delivered).
    if (!services_.clock.wait([this] { return reconnect_has_work(*latest_shared()); }, stop)) return;
    if (!services_.clock.sleep_for(Seconds(30), stop)) return;
    const Snapshot s = tracker_->snapshot();
    // Still loading (the start-up task backs off up to a minute): try again now too.
    if (s.phase == Phase::kLoading) (void)tracker_->bootstrap();
    if (s.phase == Phase::kReady || s.phase == Phase::kRecovery) {
      if (!s.online) (void)tracker_->refresh_data();
    }
    if (!s.running && s.phase == Phase::kReady) tracker_->sync_offline();
    if (s.queued_manual > 0 && (s.phase == Phase::kReady || s.phase == Phase::kRunning))
      tracker_->flush_manual_queue();
  }
}

void App::totals_task(std::stop_token stop) {
  while (services_.clock.sleep_for(Seconds(600), stop)) {
    const Phase phase = tracker_->phase();
    if (phase == Phase::kReady || phase == Phase::kRunning) (void)tracker_->refresh_totals();
  }
}

}  // namespace tq
