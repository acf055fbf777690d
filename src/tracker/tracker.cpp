#include "tracker/tracker.h"

namespace tq {

Tracker::Tracker(TrackerConfig config, TrackerServices services, SnapshotSink sink)
    : config_(std::move(config)),
      services_(services),
      sink_(std::move(sink)),
      api_(config_.api, services.clock, services.session_store),
      queue_(config_.settings_path.parent_path() / "manual_queue.json"),
      offline_path_(config_.settings_path.parent_path() / "offline_heartbeats.json"),
      op_lock_(services.clock),
      offline_(load_offline_buffer(offline_path_)),
      activity_(services.input, services.clock) {
  state_.phase = Phase::kLoading;
  state_.totals_at_ms = services_.clock.now_ms();
  state_.online = true;
  state_.app_url = config_.app_url;
  state_.version = config_.version;
  state_.platform = config_.platform;
  state_.settings = load_settings(config_.settings_path);
  state_.queued_manual = queue_.size();
  state_.screen_permission = services_.screen.preflight();
}

Snapshot Tracker::copy_locked() {
  state_.server_offset_ms = api_.server_offset_ms();
  return state_;
}

Snapshot Tracker::snapshot() const {
  std::lock_guard lk(state_m_);
  Snapshot s = state_;
  s.server_offset_ms = api_.server_offset_ms();
  return s;
}

Phase Tracker::phase() const {
  std::lock_guard lk(state_m_);
  return state_.phase;
}

std::optional<RunningInfo> Tracker::running() const {
  std::lock_guard lk(state_m_);
  return state_.running;
}

std::optional<RecoveryInfo> Tracker::recovery() const {
  std::lock_guard lk(state_m_);
  return state_.recovery;
}

Settings Tracker::settings() const {
  std::lock_guard lk(state_m_);
  return state_.settings;
}

ProjectRules Tracker::project_rules(std::string_view project_id) const {
  std::lock_guard lk(state_m_);
  for (const Project& p : state_.projects)
    if (p.id == project_id) return p.settings;
  return ProjectRules{};
}

std::optional<OfflineBuffer> Tracker::offline_buffer() const {
  std::lock_guard lk(offline_m_);
  return offline_;
}

void Tracker::edit(const std::function<void(Snapshot&)>& change) {
  edit_if([&](Snapshot& s) {
    change(s);
    return true;
  });
}

void Tracker::edit_if(const std::function<bool(Snapshot&)>& change) {
  Snapshot copy;
  uint64_t number = 0;
  {
    std::lock_guard lk(state_m_);
    if (!change(state_)) return;
    copy = copy_locked();
    number = ++edits_;
  }
  deliver(number, std::move(copy));
}

void Tracker::deliver(uint64_t number, Snapshot snapshot) {
  // Edits on several threads reach this point in any order, and the sink must see them in
  // the order they were made (the page keeps what came last). One thread at a time
  // delivers, in number order; a number not here yet is delivered by its own thread when
  // it arrives, together with those after it. No lock is held while the sink runs.
  {
    std::lock_guard lk(emit_m_);
    waiting_.emplace(number, std::move(snapshot));
    if (delivering_) return;  // the delivering thread takes it in turn
    delivering_ = true;
  }
  struct Done {  // hands delivery on even if the sink throws
    Tracker& t;
    ~Done() {
      std::lock_guard lk(t.emit_m_);
      t.delivering_ = false;
    }
  } done{*this};
  while (true) {
    Snapshot next;
    {
      std::lock_guard lk(emit_m_);
      if (waiting_.empty() || waiting_.begin()->first != delivered_ + 1) return;
      delivered_ = waiting_.begin()->first;
      next = std::move(waiting_.begin()->second);
      waiting_.erase(waiting_.begin());
    }
    if (sink_) sink_(next);
  }
}

void Tracker::save_settings_locked() { save_settings(state_.settings, config_.settings_path); }

void Tracker::set_notice(std::optional<std::string> text) {
  edit([&](Snapshot& s) { s.notice = std::move(text); });
}

void Tracker::set_online(bool online) {
  edit_if([&](Snapshot& s) {
    if (s.online == online) return false;
    s.online = online;
    return true;
  });
}

void Tracker::set_screen_permission(bool allowed) {
  edit_if([&](Snapshot& s) {
    if (s.screen_permission == allowed) return false;
    s.screen_permission = allowed;
    return true;
  });
}

void Tracker::set_update(std::string version, bool installing) {
  edit([&](Snapshot& s) { s.update = UpdateInfo{std::move(version), installing}; });
}

void Tracker::set_last_shot(LastShot shot) {
  edit([&](Snapshot& s) { s.last_shot = std::move(shot); });
}

std::optional<std::string> Tracker::set_preference(std::string_view key, bool value) {
  bool Settings::*field = nullptr;
  if (key == "autostart") field = &Settings::autostart;
  else if (key == "menu_bar_seconds") field = &Settings::menu_bar_seconds;
  else if (key == "show_zero_when_stopped") field = &Settings::show_zero_when_stopped;
  else return std::string("Unknown setting");

  if (field == &Settings::autostart) {
    if (auto failure = services_.login_item.set_enabled(value)) return failure;
  }
  edit([&](Snapshot& s) {
    s.settings.*field = value;
    save_settings_locked();
  });
  return std::nullopt;
}

void Tracker::set_autostart_initialized() {
  edit([&](Snapshot& s) {
    s.settings.autostart_initialized = true;
    save_settings_locked();
  });
}

void Tracker::remember_running_entry_for_restart() {
  edit([&](Snapshot& s) {
    s.settings.resume_entry_after_restart =
        s.running ? std::optional<std::string>(s.running->entry_id) : std::nullopt;
    save_settings_locked();
  });
}

}  // namespace tq
