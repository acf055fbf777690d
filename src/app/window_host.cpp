#include "app/window_host.h"

#include "util/log.h"
#include "util/thread_name.h"

namespace tq {
namespace {

using ojson = nlohmann::ordered_json;

// Fields of a message from the window process, checked before use: it is trusted with
// nothing.
bool has_string(const ojson& m, const char* key) { return m.contains(key) && m[key].is_string(); }
bool has_id(const ojson& m) { return m.contains("id") && m["id"].is_number_integer(); }

// The window process's own log lines land in the core's log, cut to a sane length.
std::string clipped(std::string text) {
  constexpr std::size_t kMax = 2000;
  if (text.size() > kMax) text.resize(kMax);
  return text;
}

}  // namespace

WindowHost::WindowHost(Clock& clock, WindowLauncher& launcher, std::function<void(std::function<void()>)> post,
                       Seconds idle_after)
    : clock_(clock), launcher_(launcher), post_(std::move(post)), idle_after_(idle_after) {
  idle_thread_ = clock_.spawn([this](std::stop_token stop) {
    name_this_thread("window-idle");
    idle_watch(stop);
  });
}

WindowHost::~WindowHost() {
  idle_thread_.request_stop();
  clock_.notify();
  if (idle_thread_.joinable()) idle_thread_.join();
  channel_.reset();
}

bool WindowHost::ensure_started() {
  if (channel_ && hung()) drop("it did not show a window it was asked for", true);
  if (channel_) return true;
  const uint64_t generation = ++generation_;
  reader_ = FrameReader();
  WindowChannelEvents events;
  events.received = [this, generation](std::string_view bytes) { on_bytes(generation, bytes); };
  events.ended = [this, generation](const std::string& why) {
    if (generation == generation_ && channel_) drop(why, false);
  };
  channel_ = launcher_.start(std::move(events));
  if (!channel_) return false;
  log::info(log::kTray, "window process started");
  return true;
}

void WindowHost::send(const ojson& message) {
  if (!channel_) return;
  auto frame = encode_frame(message);
  if (!frame) {
    // Only an event can be this large (a snapshot the page could not take anyway).
    log::error(log::kTray, "a message for the windows is too large to send ({})",
               message.value("t", std::string()));
    return;
  }
  if (!channel_->send(std::move(*frame))) drop("it stopped reading its messages", true);
}

void WindowHost::expect_shown(const char*) {
  if (!awaiting_shown_since_) awaiting_shown_since_ = clock_.mono_now();
}

bool WindowHost::hung() {
  return awaiting_shown_since_ && clock_.mono_now() - *awaiting_shown_since_ >= kHangAfter;
}

void WindowHost::open_main_window(const std::string& view) {
  if (!ensure_started()) {
    log::error(log::kTray, "could not open window: {}", "the window process did not start");
    return;
  }
  popover_open_ = false;  // the window process closes it first
  main_open_ = true;
  main_seq_ = next_id_++;
  expect_shown("main");
  send({{"t", "open_main"}, {"seq", main_seq_}, {"view", view}});
  windows_changed();
}

void WindowHost::close_main_window() {
  if (!main_open_) return;
  main_open_ = false;
  send({{"t", "close_main"}});
  windows_changed();
}

bool WindowHost::show_popover(std::optional<std::pair<int, int>> at) {
  if (!ensure_started()) {
    log::error(log::kTray, "could not open popover");
    return false;
  }
  const bool loaded = popover_page_of_ == generation_;
  popover_page_of_ = generation_;
  popover_open_ = true;
  popover_seq_ = next_id_++;
  expect_shown("popover");
  ojson m{{"t", "show_popover"}, {"seq", popover_seq_}};
  if (at) {
    m["x"] = at->first;
    m["y"] = at->second;
  }
  send(m);
  windows_changed();
  return loaded;
}

void WindowHost::close_popover() {
  if (!popover_open_) return;
  popover_open_ = false;
  send({{"t", "close_popover"}});
  windows_changed();
}

bool WindowHost::popover_open() {
  if (popover_open_ && channel_ && hung()) drop("it did not show a window it was asked for", true);
  return popover_open_;
}

void WindowHost::show_dialog(const DialogSpec& dialog, std::function<void(std::optional<std::string>)> on_answer) {
  if (!ensure_started()) {
    log::error(log::kTray, "could not show the dialog \"{}\"", dialog.title);
    if (on_answer) on_answer(std::nullopt);
    return;
  }
  const int64_t id = next_id_++;
  dialogs_[id] = std::move(on_answer);
  dialog_buttons_[id] = dialog.buttons;
  expect_shown("dialog");
  send({{"t", "dialog"}, {"id", id}, {"title", dialog.title}, {"message", dialog.message}, {"buttons", dialog.buttons}});
  windows_changed();
}

void WindowHost::emit_event(const std::string& name, const std::string& payload_json) {
  post_([this, name, payload_json] {
    if (channel_ && (main_open_ || popover_open_)) send({{"t", "event"}, {"name", name}, {"payload", payload_json}});
  });
}

void WindowHost::on_bytes(uint64_t generation, std::string_view bytes) {
  if (generation != generation_ || !channel_) return;
  reader_.feed(bytes);
  while (auto message = reader_.next()) {
    on_message(*message);
    if (generation != generation_ || !channel_) return;  // dropped on the way
  }
  if (!reader_.failed().empty()) drop("it sent " + reader_.failed(), true);
}

void WindowHost::on_message(const ojson& m) {
  const std::string t = has_string(m, "t") ? m["t"].get<std::string>() : "";
  if (t == "command" && has_id(m) && has_string(m, "name") && (!m.contains("args") || m["args"].is_object())) {
    const int64_t id = m["id"].get<int64_t>();
    const uint64_t generation = generation_;
    auto reply = [this, generation, id](bool ok, const ojson& value) {
      post_([this, generation, id, ok, value] {
        if (generation == generation_ && channel_) send({{"t", "reply"}, {"id", id}, {"ok", ok}, {"value", value}});
      });
    };
    if (!handlers_.on_command) {
      reply(false, "Not available");
      return;
    }
    // A page asks for the state once, as it starts: from here on it draws and takes input.
    if (m["name"] == "get_snapshot") log::info(log::kTray, "a page started");
    handlers_.on_command(m["name"].get<std::string>(), m.contains("args") ? m["args"] : ojson::object(),
                         std::move(reply));
    return;
  }
  if (t == "shown") {
    awaiting_shown_since_.reset();
    return;
  }
  if (t == "closed" && has_string(m, "window") && has_id(m)) {
    // A window closes for the request that showed it: a close that crossed a newer request
    // on the way is old news.
    const std::string window = m["window"].get<std::string>();
    const int64_t seq = m["id"].get<int64_t>();
    const bool focus_lost = m.value("focus_lost", false);
    if (window == "popover" && popover_open_ && seq == popover_seq_) {
      popover_open_ = false;
      awaiting_shown_since_.reset();
      windows_changed();
      if (focus_lost && handlers_.on_popover_focus_lost) handlers_.on_popover_focus_lost();
    } else if (window == "main" && main_open_ && seq == main_seq_) {
      main_open_ = false;
      awaiting_shown_since_.reset();
      windows_changed();
    }
    return;
  }
  if (t == "dialog_answer" && has_id(m) && m.contains("button") && (m["button"].is_string() || m["button"].is_null())) {
    const int64_t id = m["id"].get<int64_t>();
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return;
    std::optional<std::string> button;
    // Only a button the dialog offered counts as chosen.
    if (m["button"].is_string()) {
      const std::string b = m["button"].get<std::string>();
      for (const std::string& offered : dialog_buttons_[id])
        if (offered == b) button = b;
    }
    auto on_answer = std::move(it->second);
    dialogs_.erase(it);
    dialog_buttons_.erase(id);
    awaiting_shown_since_.reset();
    windows_changed();
    if (on_answer) on_answer(std::move(button));
    return;
  }
  if (t == "open_url" && has_string(m, "url")) {
    if (handlers_.open_url) handlers_.open_url(m["url"].get<std::string>());
    return;
  }
  if (t == "log" && has_string(m, "text")) {
    const std::string level = m.value("level", std::string());
    const std::string text = "window process: " + clipped(m["text"].get<std::string>());
    if (level == "error") log::error(log::kTray, "{}", text);
    else if (level == "warn") log::warn(log::kTray, "{}", text);
    else log::info(log::kTray, "{}", text);
    return;
  }
  drop("it sent a message the core does not take (" + clipped(m.dump()).substr(0, 200) + ")", true);
}

void WindowHost::drop(const std::string& why, bool kill) {
  log::error(log::kTray, "window process dropped: {}", why);
  auto channel = std::move(channel_);
  ++generation_;
  if (channel && kill) channel->kill();
  channel.reset();
  main_open_ = false;
  popover_open_ = false;
  awaiting_shown_since_.reset();
  auto dialogs = std::move(dialogs_);
  dialogs_.clear();
  dialog_buttons_.clear();
  windows_changed();
  for (auto& [id, on_answer] : dialogs)
    if (on_answer) on_answer(std::nullopt);
}

void WindowHost::windows_changed() {
  // Read before m_: the clock's own lock is taken with m_ held the other way round (the
  // idle watch's condition runs under it).
  const MonoTime now = clock_.mono_now();
  {
    std::lock_guard lk(m_);
    ++idle_round_;
    if (channel_ && !any_window()) idle_deadline_ = now + idle_after_;
    else idle_deadline_.reset();
  }
  clock_.notify();
}

void WindowHost::idle_watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<MonoTime> deadline;
    uint64_t round = 0;
    {
      std::lock_guard lk(m_);
      deadline = idle_deadline_;
      round = idle_round_;
    }
    auto changed = [this, round] {
      std::lock_guard lk(m_);
      return idle_round_ != round;
    };
    if (clock_.wait(changed, stop, deadline)) continue;
    if (stop.stop_requested()) return;
    // The deadline passed with nothing changed: the main thread retires the process if
    // still nothing changed by then. This watch waits for the next change.
    post_([this, round] {
      {
        std::lock_guard lk(m_);
        if (idle_round_ != round) return;
      }
      if (!channel_ || any_window()) return;
      log::info(log::kTray, "window process retired after {} s without a window", idle_after_.count());
      channel_.reset();
      ++generation_;
      windows_changed();
    });
    clock_.wait(changed, stop);
  }
}

}  // namespace tq
