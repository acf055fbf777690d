#pragma once
// The portable application: set-up, background tasks, the command table, menu actions,
// windows and quitting, on top of any Desktop (GTK, or the recording desktop of tests and
// tq-sim).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/desktop.h"
#include "app/supervisor.h"
#include "app/worker_pool.h"
#include "tracker/tracker.h"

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
};


class App {
 public:
  App(AppConfig config, AppServices services);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The set-up step, on the main thread: builds the tracker, the status item and starts
  // the tasks. Returns the error text when the app cannot start.
  std::optional<std::string> setup();
  // Stops every task and worker (process exit).
  void shutdown();

  Tracker& tracker() { return *tracker_; }

  // Commands as the page calls them. Sync commands run on the calling (main) thread and
  // answer at once; async ones run on the worker pool. `reply` may run on any thread.
  void call(const std::string& name, const ojson& args,
            std::function<void(const CommandResult&)> reply);

  // Operations of other subsystems that commands and the menu reach through the app.
  std::optional<std::string> resolve_idle(bool discard);
  std::optional<std::string> delete_last_screenshot();
  std::optional<std::string> install_update();
  void after_sign_in();
  void close_main_window();
  void close_popover();

  // Window operations; main thread.
  void open_main_window(const std::string& view);
  void open_dashboard_page(const std::string& path);
  void fix_permission();
  void quit();
  void show_popover();
  // Runs `fn` on the main thread.
  void post(std::function<void()> fn) { services_.desktop.post(std::move(fn)); }
  // The status item's menu and clicks; main thread.
  void on_menu(const std::string& id);
  void on_tray_activate();
  void on_second_launch();

  // The bodies of the background tasks, for the supervisor.
  void bootstrap_task(std::stop_token stop);
  void heartbeat_task(std::stop_token stop);
  void reconnect_task(std::stop_token stop);
  void totals_task(std::stop_token stop);

 private:
  void on_snapshot(const Snapshot& s);
  void refresh_status_item(const Snapshot& s, bool with_menu);
  // Runs `op` on the pool; a failure becomes a notification titled "Tessaro Dorvik".
  void menu_action(std::function<std::optional<std::string>()> op);
  void start_tasks();

  const AppConfig config_;
  AppServices services_;
  std::unique_ptr<Tracker> tracker_;
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<Supervisor> supervisor_;
  std::vector<std::jthread> unsupervised_;
  int64_t last_popover_close_ms_ = 0;  // main thread only
};

}  // namespace tq
