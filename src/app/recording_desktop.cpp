#include "app/recording_desktop.h"

namespace tq {

RecordingDesktop::RecordingDesktop(Clock& clock, Sink out) : clock_(clock), out_(std::move(out)) {
  thread_ = clock_.spawn([this](std::stop_token stop) { run(stop); });
}

RecordingDesktop::~RecordingDesktop() {
  thread_.request_stop();
  thread_.join();
}

void RecordingDesktop::run(std::stop_token stop) {
  while (true) {
    std::function<void()> job;
    const bool got = clock_.wait(
        [&] {
          std::lock_guard lk(m_);
          if (queue_.empty()) return false;
          job = std::move(queue_.front());
          queue_.pop_front();
          return true;
        },
        stop, std::nullopt);
    if (!got) return;
    job();
  }
}

void RecordingDesktop::record(ojson event) {
  std::lock_guard lk(out_m_);
  if (out_) out_(event);
}

void RecordingDesktop::set_handlers(DesktopHandlers handlers) { handlers_ = std::move(handlers); }

void RecordingDesktop::post(std::function<void()> fn) {
  {
    std::lock_guard lk(m_);
    queue_.push_back(std::move(fn));
  }
  clock_.notify();
}

void RecordingDesktop::open_main_window(const std::string& view) {
  {
    std::lock_guard lk(m_);
    main_view_ = view;
  }
  record({{"window", {{"open", "main"}, {"view", view}}}});
}

void RecordingDesktop::close_main_window() {
  {
    std::lock_guard lk(m_);
    if (!main_view_) return;
    main_view_.reset();
  }
  record({{"window", {{"close", "main"}}}});
}

void RecordingDesktop::show_popover() {
  {
    std::lock_guard lk(m_);
    popover_ = true;
  }
  record({{"popover", "open"}});
  // No page here mounts and refreshes: every opening is the app's to refresh.
  if (handlers_.on_popover_shown_without_mount) handlers_.on_popover_shown_without_mount();
}

void RecordingDesktop::close_popover() {
  {
    std::lock_guard lk(m_);
    if (!popover_) return;
    popover_ = false;
  }
  record({{"popover", "close"}});
}

bool RecordingDesktop::popover_open() const {
  std::lock_guard lk(m_);
  return popover_;
}

void RecordingDesktop::emit_event(const std::string& name, const std::string& payload_json) {
  ojson payload = ojson::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  record({{name, std::move(payload)}});
}

namespace {
ojson menu_json(const std::vector<MenuNode>& nodes) {
  ojson list = ojson::array();
  for (const MenuNode& n : nodes) {
    if (n.separator) {
      list.push_back({{"separator", true}});
      continue;
    }
    ojson item{{"id", n.id}, {"text", n.text}, {"enabled", n.enabled}};
    if (!n.items.empty()) item["items"] = menu_json(n.items);
    list.push_back(std::move(item));
  }
  return list;
}

ojson tray_json(const StatusItemView& view) {
  ojson tray;
  tray["tooltip"] = view.tooltip;
  tray["title"] = text_or_null(view.title);
  tray["icon"] = view.icon_state;
  if (!view.time_tiles.empty()) tray["tiles"] = view.time_tiles.size();
  if (view.menu) tray["menu"] = menu_json(*view.menu);
  return tray;
}
}  // namespace

void RecordingDesktop::update_status_item(const StatusItemView& view) {
  {
    std::lock_guard lk(m_);
    tiles_shown_ = view.time_tiles.size();
  }
  record({{"tray", tray_json(view)}});
}

bool RecordingDesktop::update_status_time(const StatusItemView& view) {
  {
    std::lock_guard lk(m_);
    if (!time_redraws_ || view.time_tiles.size() != tiles_shown_) return false;
  }
  ojson tray = tray_json(view);
  tray["redraw"] = "time";
  record({{"tray", std::move(tray)}});
  return true;
}

void RecordingDesktop::take_time_redraws(bool yes) {
  std::lock_guard lk(m_);
  time_redraws_ = yes;
}

PanelStyle RecordingDesktop::status_item_panel() const {
  std::lock_guard lk(m_);
  return panel_;
}

void RecordingDesktop::set_panel(const PanelStyle& style) {
  {
    std::lock_guard lk(m_);
    panel_ = style;
  }
  post([this] {
    if (handlers_.on_panel_changed) handlers_.on_panel_changed();
  });
}

void RecordingDesktop::show_dialog(const DialogSpec& dialog,
                                   std::function<void(std::optional<std::string>)> on_answer) {
  {
    std::lock_guard lk(m_);
    dialog_answer_ = std::move(on_answer);
  }
  record({{"dialog", {{"title", dialog.title}, {"message", dialog.message}, {"buttons", dialog.buttons}}}});
}

void RecordingDesktop::open_url(const std::string& url) { record({{"open_url", url}}); }

void RecordingDesktop::exit(int code) {
  {
    std::lock_guard lk(m_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  record({{"exit", code}});
}

void RecordingDesktop::notify(const std::string& title, const std::string& body) {
  record({{"notification", {{"title", title}, {"body", body}}}});
}

void RecordingDesktop::answer_dialog(std::optional<std::string> button) {
  post([this, button = std::move(button)] {
    std::function<void(std::optional<std::string>)> answer;
    {
      std::lock_guard lk(m_);
      answer = std::move(dialog_answer_);
      dialog_answer_ = nullptr;
    }
    if (answer) answer(button);
  });
}

void RecordingDesktop::activate_menu(const std::string& id) {
  post([this, id] {
    if (handlers_.on_menu) handlers_.on_menu(id);
  });
}

void RecordingDesktop::click_tray() {
  post([this] {
    if (handlers_.on_tray_activate) handlers_.on_tray_activate(0, 0);
  });
}

void RecordingDesktop::second_launch() {
  post([this] {
    if (handlers_.on_second_launch) handlers_.on_second_launch();
  });
}

void RecordingDesktop::call(const std::string& name, const ojson& args,
                            std::function<void(bool, const ojson&)> done) {
  post([this, name, args, done = std::move(done)] {
    if (handlers_.on_command) handlers_.on_command(name, args, done);
  });
}

std::optional<std::string> RecordingDesktop::main_view() const {
  std::lock_guard lk(m_);
  return main_view_;
}

std::optional<int> RecordingDesktop::exit_code() const {
  std::lock_guard lk(m_);
  return exit_code_;
}

bool RecordingDesktop::has_dialog() const {
  std::lock_guard lk(m_);
  return static_cast<bool>(dialog_answer_);
}

}  // namespace tq
