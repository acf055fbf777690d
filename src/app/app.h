#pragma once
// The portable application: set-up, background tasks, the command table, menu actions,
// windows and quitting, on top of any Desktop (GTK, or the recording desktop of tests and
// tq-sim).

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <mutex>

#include "app/commands.h"
#include "app/reactions.h"
#include "app/supervisor.h"
#include "app/worker_pool.h"
#include "platform/appearance.h"
#include "platform/desktop.h"
#include "screens/screenshots.h"
#include "statusitem/dark_mode.h"
#include "statusitem/menu_dispatcher.h"
#include "statusitem/popover_toggle.h"
#include "statusitem/status_item.h"
#include "tracker/tracker.h"
#include "updater/updater.h"

namespace tq {

// The platform services the app and the tracker use; they outlive the app.
struct AppServices {
  Clock& clock;
  Desktop& desktop;
  Notifier& notifier;
  LoginItem& login_item;
  ScreenSource& screen;
  SessionStore& session_store;
  SystemInfo& system_info;
  Appearance& appearance;
  InputMonitor& input;
};

struct AppConfig {
  std::filesystem::path data_dir;  // holds settings.json and its siblings
  std::string api_base_url;
  std::string dashboard_origin;
  std::string version = "0.1.0";
  std::string platform = "linux";
  // Where the platform's screen-capture privacy settings open; none on X11, where capture
  // needs no permission.
  std::optional<std::string> screen_privacy_url;
  bool start_tasks = true;  // tests of single operations may leave the tasks off
  // Tests and tq-sim: the real time one exchange with the server may take (connecting,
  // and in all), in place of the client's own limits, so that an answer slower than the
  // limit costs a test a fraction of a second.
  std::optional<Millis> request_time_limit;
  // "Stop timer and quit": the stop's one attempt. With the wait for work under way and
  // the way out, quitting takes about 3 s at most.
  Millis quit_stop_limit = Seconds(2);
  // Updates: the built-in public key (Base64 of the minisign key file; empty: nothing is
  // installed), the installed application's directory (empty: unknown, nothing is
  // installed), and the step that executes the new binary (default: exec_new_binary).
  std::string update_public_key;
  std::filesystem::path app_dir;
  RestartStep restart;
};


class App final : public MenuActions, private PopoverWindows {
 public:
  App(AppConfig config, AppServices services);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The set-up step, on the main thread: builds the core, the status item and starts the
  // tasks. Returns the error text when the app cannot start.
  std::optional<std::string> setup();
  // Stops every task and worker (process exit).
  void shutdown();

  Tracker& tracker() { return *tracker_; }

  // Commands as the page calls them, each in its lane (see Lane). `reply` may run on any
  // thread; a handler that throws is answered with an error and logged.
  void call(const std::string& name, const ojson& args,
            std::function<void(const CommandResult&)> reply);

  // Operations of other subsystems that commands and the menu reach through the app.
  OpStatus delete_last_screenshot();
  OpStatus install_update();
  void close_main_window();
  void close_popover();

  // Window operations; main thread.
  void open_main_window(const std::string& view) override;
  void open_dashboard_page(const std::string& path) override;
  void fix_permission();
  void quit() override;
  void show_popover();
  // Runs `fn` on the main thread.
  void post(std::function<void()> fn) { services_.desktop.post(std::move(fn)); }
  // The status item's menu and clicks; main thread.
  void on_menu(const std::string& id);
  void on_tray_activate(int x, int y);
  void on_second_launch();

  // The bodies of the background tasks, for the supervisor. The bootstrap task ends once
  // the phase has left loading; the reconnect task looks after the other phases.
  void bootstrap_task(std::stop_token stop);
  void heartbeat_task(std::stop_token stop);
  void reconnect_task(std::stop_token stop);
  void totals_task(std::stop_token stop);

  // MenuActions: what the status item's menu entries do.
  void run_in_background(std::function<void()> work) override;
  void run_operation_in_background(std::function<void()> work) override;
  std::optional<std::string> run_operation(const menu_action::Operation& op) override;
  void request_screen_permission() override;

 private:
  // PopoverWindows: the popover lives in the desktop, which places it at the status item.
  bool popover_exists() override { return services_.desktop.popover_open(); }
  void present_popover() override { services_.desktop.show_popover(); }
  void destroy_popover() override { services_.desktop.close_popover(); }

  void on_state(const Snapshot& s, Transition t);
  // Rebuilds the status item from the newest delivered state; main thread.
  void refresh_status_item(bool with_menu);
  std::shared_ptr<const Snapshot> latest_shared() const;
  // What the status item's time is timed by, read live: the phase, the offset, the
  // delivered seconds preference.
  TitleTiming title_timing() const;
  void start_tasks();
  // Lets the lanes' work settle before the update restart replaces the process.
  void drain_lanes();

  const AppConfig config_;
  AppServices services_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<WorkerPool> operations_;  // one thread: the commands that take op_lock
  std::unique_ptr<Supervisor> supervisor_;
  // Shared by the tasks "screenshots" and "screenshot-retry" only.
  std::shared_ptr<ScreenshotWork> screenshots_;
  std::unique_ptr<Reactions> reactions_;
  mutable std::mutex latest_m_;
  // GUARDED_BY(latest_m_): the newest state delivered, never null. Shared, so that the
  // title's second reads it without a copy.
  std::shared_ptr<const Snapshot> latest_ = std::make_shared<const Snapshot>();
  DarkMode dark_mode_;
  PanelPictures pictures_;
  StatusItem status_item_;
  MenuDispatcher dispatcher_;
  PopoverToggle popover_;  // main thread only
  std::jthread quitting_;  // "Stop timer and quit"; last, so it ends before the rest
};

}  // namespace tq
