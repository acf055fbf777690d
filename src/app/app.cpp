#include "app/app.h"

#include <algorithm>

#include "util/log.h"
#include "util/periodic.h"

namespace tq {
namespace {

constexpr const char* kProductName = "Tessaro Dorvik";
constexpr int64_t kPopoverReopenGuardMs = 250;

// Until the status-item model is wired in, the item shows its icon state and a tooltip.
StatusItemView basic_status_view(const Snapshot& s) {
  StatusItemView v;
  if (!s.online) v.icon_state = "offline";
  else if (s.phase == Phase::kRecovery || s.phase == Phase::kNeedsPolicy || s.pending_idle ||
           (s.phase == Phase::kRunning && !s.screen_permission))
    v.icon_state = "attention";
  else if (s.phase == Phase::kRunning) v.icon_state = "running";
  else v.icon_state = "idle";
  v.tooltip = kProductName;
  return v;
}

}  // namespace

App::App(AppConfig config, AppServices services) : config_(std::move(config)), services_(services) {}

App::~App() { shutdown(); }

std::optional<std::string> App::setup() {
  if (config_.data_dir.empty()) return std::string("the application data directory is unknown");
  TrackerConfig tc{config_.data_dir / "settings.json",
                   ApiConfig{config_.api_base_url, config_.version, config_.platform},
                   config_.dashboard_origin, config_.version, config_.platform};
  TrackerServices ts{services_.clock,         services_.screen,   services_.login_item,
                     services_.session_store, services_.notifier, services_.system_info,
                     services_.input};
  tracker_ = std::make_unique<Tracker>(std::move(tc), ts, [this](const Snapshot& s) { on_snapshot(s); });
  tracker_->set_shell_hooks(ShellHooks{[this](const std::string& view) {
    post([this, view] { open_main_window(view); });
  }});

  DesktopHandlers handlers;
  handlers.on_command = [this](const std::string& name, const ojson& args,
                               std::function<void(bool, const ojson&)> reply) {
    call(name, args, [reply](const CommandResult& r) {
      if (r) reply(true, r.value());
      else reply(false, ojson(r.error()));
    });
  };
  handlers.on_menu = [this](const std::string& id) { on_menu(id); };
  handlers.on_tray_activate = [this](int, int) { on_tray_activate(); };
  handlers.on_second_launch = [this] { on_second_launch(); };
  handlers.on_popover_focus_lost = [this] { last_popover_close_ms_ = services_.clock.now_ms(); };
  services_.desktop.set_handlers(std::move(handlers));

  refresh_status_item(tracker_->snapshot(), true);
  pool_ = std::make_unique<WorkerPool>(services_.clock, 4);
  if (config_.start_tasks) start_tasks();
  return std::nullopt;
}

void App::start_tasks() {
  unsupervised_.push_back(services_.clock.spawn([this](std::stop_token st) { bootstrap_task(st); }));
  supervisor_ = std::make_unique<Supervisor>(services_.clock);
  supervisor_->start("heartbeat", [this] { return [this](std::stop_token st) { heartbeat_task(st); }; });
  supervisor_->start("reconnect", [this] { return [this](std::stop_token st) { reconnect_task(st); }; });
  supervisor_->start("totals", [this] { return [this](std::stop_token st) { totals_task(st); }; });
}

void App::shutdown() {
  if (tracker_) tracker_->shutdown();
  for (auto& t : unsupervised_) t.request_stop();
  if (supervisor_) supervisor_->stop();
  for (auto& t : unsupervised_)
    if (t.joinable()) t.join();
  unsupervised_.clear();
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
  if (!command->async) {
    reply(command->run(*this, args));
    return;
  }
  pool_->submit([this, command, args, reply = std::move(reply)] { reply(command->run(*this, args)); });
}

void App::on_snapshot(const Snapshot& s) {
  services_.desktop.emit_event("snapshot",
                               to_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  post([this, s] { refresh_status_item(s, true); });
}

void App::refresh_status_item(const Snapshot& s, bool with_menu) {
  StatusItemView view = basic_status_view(s);
  if (with_menu) view.menu = std::vector<MenuNode>{};
  services_.desktop.update_status_item(view);
}

void App::after_sign_in() {
  const Settings settings = tracker_->settings();
  if (!settings.autostart_initialized) {
    if (settings.autostart) {
      if (auto failure = services_.login_item.set_enabled(true))
        log::warn(log::kAgent, "could not enable launch at login: {}", *failure);
    }
    tracker_->set_autostart_initialized();
  }
  if (tracker_->phase() == Phase::kNeedsPolicy) return;
  post([this] {
    close_main_window();
    show_popover();
  });
}

void App::close_main_window() { services_.desktop.close_main_window(); }

void App::show_popover() { services_.desktop.show_popover(); }

void App::close_popover() { services_.desktop.close_popover(); }

void App::open_main_window(const std::string& view) {
  services_.desktop.close_popover();
  services_.desktop.open_main_window(view);
}

void App::open_dashboard_page(const std::string& path) {
  const bool well_formed = !path.empty() && path[0] == '/' && path.rfind("//", 0) != 0;
  services_.desktop.open_url(config_.dashboard_origin + (well_formed ? path : "/app"));
}

void App::fix_permission() {
  pool_->submit([this] {
    const bool granted = services_.screen.request_access();
    if (!granted && config_.screen_privacy_url) services_.desktop.open_url(*config_.screen_privacy_url);
    tracker_->set_screen_permission(services_.screen.preflight());
  });
}

void App::quit() {
  if (tracker_->phase() != Phase::kRunning) {
    services_.desktop.exit(0);
    return;
  }
  DialogSpec spec{"Quit Tessaro Dorvik?",
                  "Your timer is running. Quitting stops it now, and time stops being tracked until "
                  "you start it again.",
                  {"Stop timer and quit", "Cancel"}};
  services_.desktop.show_dialog(spec, [this](std::optional<std::string> button) {
    if (button != "Stop timer and quit") return;
    pool_->submit([this] {
      tracker_->stop_timer();
      services_.desktop.exit(0);
    });
  });
}

void App::menu_action(std::function<std::optional<std::string>()> op) {
  pool_->submit([this, op = std::move(op)] {
    if (auto failure = op()) services_.notifier.notify(kProductName, *failure);
  });
}

void App::on_menu(const std::string& id) {
  static const std::pair<const char*, const char*> kViews[] = {
      {"sign_in", "login"},         {"open_main", "home"},        {"add_time", "add-time"},
      {"edit_time", "edit-time"},   {"manage_projects", "projects"}, {"new_project", "projects/new"},
      {"idle_review", "idle"},      {"open_settings", "settings"}};
  for (const auto& [menu_id, view] : kViews)
    if (id == menu_id) return open_main_window(view);
  if (id.rfind("start:", 0) == 0) {
    const std::string project = id.substr(6);
    return menu_action([this, project] { return tracker_->start_timer(project); });
  }
  if (id.rfind("switch:", 0) == 0) {
    const std::string project = id.substr(7);
    return menu_action([this, project] { return tracker_->switch_project(project); });
  }
  if (id == "stop") return menu_action([this] { return tracker_->stop_timer(); });
  if (id == "recovery_resume") return menu_action([this] { return tracker_->resume_recovered(); });
  if (id == "recovery_stop") return menu_action([this] { return tracker_->stop_recovered(); });
  if (id == "sign_out")
    return menu_action([this] {
      tracker_->sign_out();
      return std::optional<std::string>();
    });
  if (id == "install_update") return menu_action([this] { return install_update(); });
  if (id == "fix_permission") return fix_permission();
  if (id == "quit") return quit();
  if (id == "open_dashboard") return open_dashboard_page("/app");
  if (id == "invite_user") return open_dashboard_page("/app/invites");
}

void App::on_tray_activate() {
  if (services_.desktop.popover_open()) {
    services_.desktop.close_popover();
    return;
  }
  if (services_.clock.now_ms() - last_popover_close_ms_ < kPopoverReopenGuardMs) return;
  services_.desktop.show_popover();
}

void App::on_second_launch() {
  if (tracker_->phase() == Phase::kSignedOut) open_main_window("login");
  else show_popover();
}

std::optional<std::string> App::resolve_idle(bool discard) { return tracker_->resolve_idle(discard); }
std::optional<std::string> App::delete_last_screenshot() { return std::string("No screenshot to delete"); }
std::optional<std::string> App::install_update() {
  return std::string("The update couldn't be installed. Try again later.");
}

void App::bootstrap_task(std::stop_token stop) {
  int delay = 2;
  while (!tracker_->bootstrap()) {
    if (!services_.clock.sleep_for(Seconds(delay), stop)) return;
    delay = std::min(delay * 2, 60);
  }
  switch (tracker_->phase()) {
    case Phase::kRecovery:
      services_.notifier.notify("A timer was left running",
                                "Open the menu bar to resume it or stop it at the last sync.");
      break;
    case Phase::kNeedsPolicy: post([this] { open_main_window("home"); }); break;
    case Phase::kSignedOut: post([this] { open_main_window("login"); }); break;
    default: break;
  }
}

void App::heartbeat_task(std::stop_token stop) {
  PeriodicTimer timer(services_.clock, Seconds(60), MissedTick::kDelay);
  if (!timer.tick(stop)) return;  // the immediate first tick
  while (timer.tick(stop)) tracker_->heartbeat_tick();
}

void App::reconnect_task(std::stop_token stop) {
  while (services_.clock.sleep_for(Seconds(30), stop)) {
    const Snapshot s = tracker_->snapshot();
    if (s.phase == Phase::kLoading) {
      tracker_->bootstrap();
    } else if (s.phase != Phase::kRunning && !s.online) {
      tracker_->refresh_data();
    }
    if (!s.running && s.phase == Phase::kReady) tracker_->sync_offline();
    if (s.queued_manual > 0 && (s.phase == Phase::kReady || s.phase == Phase::kRunning))
      tracker_->flush_manual_queue();
  }
}

void App::totals_task(std::stop_token stop) {
  while (services_.clock.sleep_for(Seconds(600), stop)) {
    const Phase phase = tracker_->phase();
    if (phase == Phase::kReady || phase == Phase::kRunning) tracker_->refresh_totals();
  }
}

}  // namespace tq
