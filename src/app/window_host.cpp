#include "app/window_host.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"
#include "util/one_line.h"
#include "util/thread_name.h"

namespace tq {
namespace {

using ojson = nlohmann::ordered_json;

// Text of the window process lands in the core's log cut to a sane length, on one line.
std::string for_log(std::string_view text, std::size_t max = 2000) {
  return one_line(text.substr(0, std::min(text.size(), max)));
}

}  // namespace

WindowHost::WindowHost(Clock& clock, WindowLauncher& launcher, std::function<void(std::function<void()>)> post,
                       Seconds idle_after, Seconds hang_after)
    : clock_(clock),
      launcher_(launcher),
      post_(std::move(post)),
      idle_after_(idle_after),
      hang_after_(hang_after),
      ping_every_(std::chrono::duration_cast<Nanos>(hang_after) / 5) {
  watch_thread_ = clock_.spawn([this](std::stop_token stop) {
    name_this_thread("window-watch");
    watch(stop);
  });
}

WindowHost::~WindowHost() {
  watch_thread_.request_stop();
  clock_.notify();
  if (watch_thread_.joinable()) watch_thread_.join();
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
  return awaiting_shown_since_ && clock_.mono_now() - *awaiting_shown_since_ >= hang_after_;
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
  while (auto json = reader_.next()) {
    auto message = from_windows::read_message(*json);
    if (!message) {
      const std::string text = json->dump(-1, ' ', false, ojson::error_handler_t::replace);
      drop("it sent a message the core does not take (" + message.error() + "): " + for_log(text, 200), true);
      return;
    }
    try {
      on_message(std::move(message.value()));
    } catch (const std::exception& e) {
      // Nothing the process sends may end the core: what a message still sets off here
      // ends the process instead.
      if (generation == generation_ && channel_) drop(std::string("its message failed: ") + e.what(), true);
      return;
    }
    if (generation != generation_ || !channel_) return;  // dropped on the way
  }
  if (!reader_.failed().empty()) drop("it sent " + reader_.failed(), true);
}

void WindowHost::on_message(from_windows::Message message) {
  using namespace from_windows;
  if (auto* m = std::get_if<Command>(&message)) {
    const int64_t id = m->id;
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
    if (m->name == "get_snapshot") log::info(log::kTray, "a page started");
    handlers_.on_command(m->name, m->args, std::move(reply));
  } else if (std::holds_alternative<Shown>(message)) {
    awaiting_shown_since_.reset();
  } else if (auto* m = std::get_if<Closed>(&message)) {
    // A window closes for the request that showed it: a close that crossed a newer request
    // on the way is old news.
    if (m->window == "popover" && popover_open_ && m->id == popover_seq_) {
      popover_open_ = false;
      awaiting_shown_since_.reset();
      windows_changed();
      if (m->focus_lost && handlers_.on_popover_focus_lost) handlers_.on_popover_focus_lost();
    } else if (m->window == "main" && main_open_ && m->id == main_seq_) {
      main_open_ = false;
      awaiting_shown_since_.reset();
      windows_changed();
    }
  } else if (auto* m = std::get_if<DialogAnswer>(&message)) {
    auto it = dialogs_.find(m->id);
    if (it == dialogs_.end()) return;
    std::optional<std::string> button;
    // Only a button the dialog offered counts as chosen.
    if (m->button) {
      for (const std::string& offered : dialog_buttons_[m->id])
        if (offered == *m->button) button = offered;
    }
    auto on_answer = std::move(it->second);
    dialogs_.erase(it);
    dialog_buttons_.erase(m->id);
    awaiting_shown_since_.reset();
    windows_changed();
    if (on_answer) on_answer(std::move(button));
  } else if (auto* m = std::get_if<OpenUrl>(&message)) {
    if (handlers_.open_url) handlers_.open_url(m->url);
  } else if (auto* m = std::get_if<Log>(&message)) {
    log::write(m->level, log::kTray, "window process: " + for_log(m->text));
  } else if (auto* m = std::get_if<Pong>(&message)) {
    // Only the answer to the ping out now counts; an old one says nothing about now.
    if (ping_sent_ && m->n == ping_n_) {
      ping_sent_.reset();
      next_ping_ = clock_.mono_now() + ping_every_;
      rearm();
    }
  }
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
  const MonoTime now = clock_.mono_now();
  if (channel_ && !any_window()) idle_deadline_ = now + idle_after_;
  else idle_deadline_.reset();
  if (channel_ && any_window()) {
    if (!next_ping_ && !ping_sent_) next_ping_ = now + ping_every_;
  } else {
    // No window to answer for: the heartbeat rests, and starts afresh with the next one.
    next_ping_.reset();
    ping_sent_.reset();
  }
  rearm();
}

void WindowHost::rearm() {
  std::optional<MonoTime> at = idle_deadline_;
  auto earlier = [&at](MonoTime t) {
    if (!at || t < *at) at = t;
  };
  if (ping_sent_) earlier(*ping_sent_ + hang_after_);
  else if (next_ping_) earlier(*next_ping_);
  {
    std::lock_guard lk(m_);
    ++round_;
    wake_at_ = at;
  }
  clock_.notify();
}

void WindowHost::on_watch() {
  const MonoTime now = clock_.mono_now();
  if (channel_ && ping_sent_ && now - *ping_sent_ >= hang_after_) {
    drop(fmt::format("it did not answer for {} s", hang_after_.count()), true);
    return;
  }
  if (channel_ && !any_window() && idle_deadline_ && now >= *idle_deadline_) {
    log::info(log::kTray, "window process retired after {} s without a window", idle_after_.count());
    channel_.reset();
    ++generation_;
    windows_changed();
    return;
  }
  if (channel_ && next_ping_ && now >= *next_ping_) {
    next_ping_.reset();
    ping_sent_ = now;
    send({{"t", "ping"}, {"n", ++ping_n_}});
    if (!channel_) return;  // its queue was full
  }
  rearm();
}

void WindowHost::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<MonoTime> deadline;
    uint64_t round = 0;
    {
      std::lock_guard lk(m_);
      deadline = wake_at_;
      round = round_;
    }
    auto changed = [this, round] {
      std::lock_guard lk(m_);
      return round_ != round;
    };
    if (clock_.wait(changed, stop, deadline)) continue;
    if (stop.stop_requested()) return;
    // The moment came with nothing changed: the main thread looks, and re-arms, which is
    // what this watch waits for next.
    post_([this] { on_watch(); });
    clock_.wait(changed, stop);
  }
}

}  // namespace tq
