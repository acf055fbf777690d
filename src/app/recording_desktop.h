#pragma once
// A headless desktop for tests and tq-sim: its "main thread" is a clock-accounted thread
// running posted work in order, and everything asked of it is reported as one JSON event
// to `out` (windows, popover, status item, dialogs, URLs, exit, page events).

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/records.h"
#include "platform/desktop.h"
#include "platform/notifier.h"
#include "util/clock.h"

namespace tq {

class RecordingDesktop final : public Desktop, public Notifier {
 public:
  using Sink = std::function<void(const ojson& event)>;
  RecordingDesktop(Clock& clock, Sink out);
  ~RecordingDesktop() override;

  void set_handlers(DesktopHandlers handlers) override;
  void post(std::function<void()> fn) override;
  void open_main_window(const std::string& view) override;
  void close_main_window() override;
  void show_popover() override;
  void close_popover() override;
  bool popover_open() const override;
  void emit_event(const std::string& name, const std::string& payload_json) override;
  void update_status_item(const StatusItemView& view) override;
  // Off unless take_time_redraws(): then taken, like the GTK desktop, while the row of
  // tiles keeps its size, and reported with "redraw": "time".
  bool update_status_time(const StatusItemView& view) override;
  PanelStyle status_item_panel() const override;
  void show_dialog(const DialogSpec& dialog,
                   std::function<void(std::optional<std::string>)> on_answer) override;
  void open_url(const std::string& url) override;
  void exit(int code) override;

  // Notifier
  void notify(const std::string& title, const std::string& body) override;

  // Driving it as a user would. Each runs on the main thread.
  void answer_dialog(std::optional<std::string> button);
  void activate_menu(const std::string& id);
  void click_tray();
  void second_launch();
  // Calls a command as a page would; `done` gets the reply.
  void call(const std::string& name, const ojson& args,
            std::function<void(bool ok, const ojson& value)> done);

  // The panel the status item is shown on (a label host unless told otherwise); tells
  // the app of the change.
  void set_panel(const PanelStyle& style);
  // Whether redraws of the time are taken from any thread (otherwise the main thread's
  // update comes for each).
  void take_time_redraws(bool yes);

  // State for tests (read on any thread).
  std::optional<std::string> main_view() const;
  std::optional<int> exit_code() const;
  bool has_dialog() const;

 private:
  void run(std::stop_token stop);
  void record(ojson event);

  Clock& clock_;
  const Sink out_;
  DesktopHandlers handlers_;  // main thread only

  mutable std::mutex m_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::string> main_view_;
  bool popover_ = false;
  PanelStyle panel_;
  bool time_redraws_ = false;
  size_t tiles_shown_ = 0;  // the row's size at the last update
  std::optional<int> exit_code_;
  std::function<void(std::optional<std::string>)> dialog_answer_;
  std::mutex out_m_;
  std::jthread thread_;
};

}  // namespace tq
