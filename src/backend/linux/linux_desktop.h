#pragma once
// The desktop shell on a Linux session, in the core process: a GApplication that is the one
// instance of the agent, the status item over D-Bus, the default URL handler, and the
// windows and dialogs, which live in the window process (app/window_host.h) started from
// `window_program` when one is asked for. It links neither GTK nor WebKit and opens no
// window of its own.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "util/clock.h"

namespace tq {

class LinuxDesktop final : public Desktop {
 public:
  // Builds the agent on the main thread: nothing on success, else the error text.
  using SetUp = std::function<std::optional<std::string>()>;

  // `window_idle`: how long the window process stays after its last window closed;
  // `window_hang`: how long it may leave a window request or the heartbeat unanswered.
  LinuxDesktop(Clock& clock, std::filesystem::path window_program, Seconds window_idle = Seconds(60),
               Seconds window_hang = Seconds(5));
  ~LinuxDesktop() override;
  LinuxDesktop(const LinuxDesktop&) = delete;
  LinuxDesktop& operator=(const LinuxDesktop&) = delete;

  // Runs the application "com.tessaro.dorvik". When an agent already runs, this launch
  // activates it (the hand-off) and returns 0 at once, without calling `set_up`; everything
  // the agent builds belongs in `set_up` for that reason. Otherwise `set_up` runs once, with
  // no window open, then the loop runs until exit(); returns its code. A failed set-up
  // prints "error while building the app: " and the error, and returns 1. Call once, on the
  // thread that becomes the main thread.
  int run(SetUp set_up);

  void set_handlers(DesktopHandlers handlers) override;
  void post(std::function<void()> fn) override;

  void open_main_window(const std::string& view) override;
  void close_main_window() override;
  void show_popover() override;
  void close_popover() override;
  bool popover_open() const override;

  void emit_event(const std::string& name, const std::string& payload_json) override;
  void update_status_item(const StatusItemView& view) override;
  bool update_status_time(const StatusItemView& view) override;
  PanelStyle status_item_panel() const override;
  void show_dialog(const DialogSpec& request,
                   std::function<void(std::optional<std::string> button)> on_answer) override;
  void open_url(const std::string& url) override;
  void exit(int code) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq
