#pragma once
// The core's side of the window process: the windows (popover, main window, dialogs) live
// in a process of their own, started on demand when one is asked for, which speaks the
// page's commands and events with the core over a private channel (length-prefixed JSON,
// see channel_frame.h). The core never depends on it:
//   - it never blocks on it: messages go out through a bounded queue, and a process whose
//     queue overflows counts as hung: it is killed and the next request starts a fresh one;
//   - while a window is open it pings the process every hang_after / 5; one that leaves a
//     ping unanswered for hang_after is hung too, and so is one that leaves a window
//     request unanswered that long when the next click comes;
//   - a process that crashes, exits or breaks the protocol (a malformed, oversized or too
//     deeply nested message, an unknown one, or one whose fields are missing or of another
//     type: window_messages.h) is dropped with one log line; what waited on it (a
//     dialog's answer) is answered as closed, replies to its page's commands are dropped;
//   - it retires the process idle_after after its last window closed, so none stays
//     while no window is open.
// The messages, core to windows: open_main {seq, view}, close_main, show_popover {seq, x,
// y}, close_popover, event {name, payload (JSON text)}, reply {id, ok, value}, dialog {id,
// title, message, buttons}, ping {n}. Windows to core: command {id, name, args}, shown
// {window}, closed {window, id (the seq of the request that showed it), focus_lost},
// dialog_answer {id, button or null}, open_url {url}, log {level, text}, pong {n}.
//
// Threads: emit_event() from any thread; everything else on the main thread. Command
// replies may come from any thread; they are posted to the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/channel_frame.h"
#include "app/window_messages.h"
#include "platform/desktop.h"
#include "util/clock.h"

namespace tq {

// A started window process as the core holds it. Destroying it closes the channel and
// makes sure the process ends (it exits on the channel's end; one that does not is
// killed).
class WindowChannel {
 public:
  virtual ~WindowChannel() = default;
  // Queues bytes for the process without blocking; false when the queue is full.
  virtual bool send(std::string bytes) = 0;
  // Ends the process at once (it is taken to be hung).
  virtual void kill() = 0;
};

struct WindowChannelEvents {
  // Bytes from the process (only from the process itself: the channel checks the
  // sender); main thread.
  std::function<void(std::string_view bytes)> received;
  // The channel ended: the process exited or crashed, or its end broke; main thread.
  std::function<void(const std::string& why)> ended;
};

// Starts window processes (the platform's part: a socketpair and a child process).
class WindowLauncher {
 public:
  virtual ~WindowLauncher() = default;
  // Nothing when the process cannot be started (the launcher logs why).
  virtual std::unique_ptr<WindowChannel> start(WindowChannelEvents events) = 0;
};

struct WindowHostHandlers {
  // A command from a page; the reply may come later from any thread.
  std::function<void(const std::string& name, const nlohmann::ordered_json& args,
                     std::function<void(bool ok, const nlohmann::ordered_json& value)> reply)>
      on_command;
  std::function<void()> on_popover_focus_lost;
  // A link the page hands to the browser; the receiver checks it.
  std::function<void(const std::string& url)> open_url;
};

class WindowHost {
 public:
  static constexpr Seconds kIdleAfter{60};
  static constexpr Seconds kHangAfter{5};
  // Queued bytes beyond which the process counts as hung.
  static constexpr std::size_t kMaxQueuedBytes = 8 * kMaxFrameBytes;

  // `post` runs work on the main thread later.
  WindowHost(Clock& clock, WindowLauncher& launcher, std::function<void(std::function<void()>)> post,
             Seconds idle_after = kIdleAfter, Seconds hang_after = kHangAfter);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void set_handlers(WindowHostHandlers handlers) { handlers_ = std::move(handlers); }

  void open_main_window(const std::string& view);
  void close_main_window();
  // At the point of the click on the status item, when the panel told it. True when the
  // process already holds the popover's page (hidden since it closed), which therefore
  // does not mount again.
  bool show_popover(std::optional<std::pair<int, int>> at);
  void close_popover();
  // Open, or asked for and not yet known to have failed. A request left unanswered for
  // hang_after ends the hung process here, so the next click starts a fresh one.
  bool popover_open();
  void show_dialog(const DialogSpec& dialog, std::function<void(std::optional<std::string>)> on_answer);
  // Any thread; dropped while no window is open.
  void emit_event(const std::string& name, const std::string& payload_json);

  // Whether a window process runs now (for tests and the log).
  bool running() const { return channel_ != nullptr; }

 private:
  void send(const nlohmann::ordered_json& message);
  bool ensure_started();
  void on_bytes(uint64_t generation, std::string_view bytes);
  void on_message(from_windows::Message message);
  // Drops the process (its channel closed, or killed when `kill`) and answers what waited.
  void drop(const std::string& why, bool kill);
  bool any_window() const { return main_open_ || popover_open_ || !dialogs_.empty(); }
  // Re-arms the watch after any change of the windows.
  void windows_changed();
  // Tells the watch the next moment the main thread has something to check.
  void rearm();
  // The watch's moment came: retire an idle process, ping a busy one, drop a hung one.
  void on_watch();
  void watch(std::stop_token stop);
  void expect_shown(const char* window);
  bool hung();

  Clock& clock_;
  WindowLauncher& launcher_;
  const std::function<void(std::function<void()>)> post_;
  const Seconds idle_after_;
  const Seconds hang_after_;
  const Nanos ping_every_;
  WindowHostHandlers handlers_;

  // Main thread only.
  std::unique_ptr<WindowChannel> channel_;
  uint64_t generation_ = 0;  // counts processes, so late replies find the right one
  FrameReader reader_;
  bool main_open_ = false;
  bool popover_open_ = false;
  std::map<int64_t, std::function<void(std::optional<std::string>)>> dialogs_;
  std::map<int64_t, std::vector<std::string>> dialog_buttons_;
  int64_t next_id_ = 1;
  int64_t popover_seq_ = 0;  // the request that showed the popover, or the main window
  int64_t main_seq_ = 0;
  uint64_t popover_page_of_ = 0;  // the process (generation) that holds the popover's page
  std::optional<MonoTime> awaiting_shown_since_;  // a window asked for, not yet shown
  std::optional<MonoTime> idle_deadline_;         // no window open: retire then
  // The heartbeat, while a window is open: one ping at a time.
  std::optional<MonoTime> next_ping_;
  std::optional<MonoTime> ping_sent_;  // unanswered since
  int64_t ping_n_ = 0;

  // Shared with the watch, which only says when; the main thread decides.
  std::mutex m_;
  std::optional<MonoTime> wake_at_;  // GUARDED_BY(m_)
  uint64_t round_ = 0;               // GUARDED_BY(m_): bumped on every re-arm
  std::jthread watch_thread_;
};

}  // namespace tq
