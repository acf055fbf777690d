#pragma once
// What the desktop session tests need around the agent: the agent and the development
// server as child processes whose output lines they read, stand-ins for the tray host's
// watcher and the notification service on the test's own session bus, the keyring, and the
// X server's view of the windows.
//
// Waiting here is for another process and a real X server, bounded in real time
// (kSessionWait); every wait ends as soon as its condition holds.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tq::session {

inline constexpr std::chrono::seconds kSessionWait{30};

// Runs the default main context until `done` holds or `timeout` passes; true when it held.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kSessionWait);

GDBusConnection* session_bus();

// Calls a method and waits for the answer (the main context keeps serving our own
// services meanwhile, so the agent may call back into them). Nothing on error, with the
// error text in `error` when given.
GVariant* call(const std::string& bus_name, const std::string& path, const std::string& iface,
               const std::string& method, GVariant* params, std::string* error = nullptr);

// The agent started with a private home under `home`; stderr goes with stdout.
class AgentProcess {
 public:
  AgentProcess(const std::string& program, const std::string& home, const std::vector<std::string>& extra_env = {},
               const std::vector<std::string>& args = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits for the next line (after the last one matched) that starts with `prefix`.
  bool wait_line(const std::string& prefix);
  // Whether a line not yet matched starts with `prefix` (does not wait or consume).
  bool has_line(const std::string& prefix) const;
  // Whether the process still runs (as far as the main context has seen).
  bool running() const;
  // Waits for the process to end; its exit status, or nothing if it did not end in time.
  std::optional<int> wait_exit();
  const std::vector<std::string>& lines() const { return lines_; }
  std::string output() const;
  // The process id while it runs; empty once it ended.
  std::string pid() const;

 private:
  static void on_line(GObject* source, GAsyncResult* result, gpointer self);
  void read_next();

  GSubprocess* process_ = nullptr;
  GDataInputStream* out_ = nullptr;
  GCancellable* cancel_ = nullptr;
  std::vector<std::string> lines_;
  size_t cursor_ = 0;
  bool eof_ = false;
};

// The development server on a free port (`program`: tq-devserver), its files under a fresh
// folder named after `name`; `args` are added to its flags.
class DevServer {
 public:
  DevServer(const std::string& program, const std::string& name, const std::vector<std::string>& args = {});
  const std::string& base_url() const { return base_url_; }
  std::string output() const { return process_.output(); }

  // Everything it holds (GET /_control/state); an empty object when it does not answer.
  nlohmann::json state() const;
  // The member's entries that are not deleted.
  std::vector<nlohmann::json> member_entries() const;
  bool member_signed_in() const;
  bool member_accepted_policy() const;
  // Signs the member in and accepts the policy over HTTP: a refresh token for the keyring,
  // so the agent starts signed in. Empty on failure.
  std::string member_refresh_token() const;
  // Ends the session of that refresh token.
  bool sign_out(const std::string& refresh_token) const;
  // The bytes of an uploaded screenshot, as the server stored them.
  std::optional<std::string> screenshot_image(const std::string& id) const;

 private:
  AgentProcess process_;
  std::string base_url_;
};

// Stores the agent's refresh token in the session's keyring as the agent does.
bool store_refresh_token(const std::string& token);

// The names on the session bus that start with `prefix` (ListNames); none when it fails.
std::vector<std::string> bus_names(const std::string& prefix);
// The bus name of the agent's status item (not one of its time tiles); empty when none is
// on the bus.
std::string agent_status_item();

// org.kde.StatusNotifierWatcher on the session bus, recording every item registered.
class WatcherStandIn {
 public:
  WatcherStandIn();
  ~WatcherStandIn();
  bool owned() const { return owned_; }
  struct Registration {
    std::string service;
    std::string sender;
  };
  const std::vector<Registration>& registrations() const { return registrations_; }

 private:
  static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               gpointer self);
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<Registration> registrations_;
};

// org.freedesktop.Notifications on the session bus, recording every notification.
class NotificationsStandIn {
 public:
  NotificationsStandIn();
  ~NotificationsStandIn();
  bool owned() const { return owned_; }
  struct Shown {
    std::string app_name, summary, body;
  };
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer self);
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<Shown> shown_;
};

// Records the names of the signals a bus name emits.
class SignalLog {
 public:
  explicit SignalLog(const std::string& sender);
  ~SignalLog();
  bool saw(const std::string& member) const;
  void clear() { members_.clear(); }

 private:
  guint subscription_ = 0;
  std::vector<std::string> members_;
};

// An empty directory under the temporary directory, named after this process and `name`.
std::string fresh_dir(const std::string& name);
// `dir`/`name`, creating `dir`.
std::string screenshot_path(const std::string& dir, const std::string& name);
// The whole file; empty when it cannot be read.
std::string read_all(const std::string& path);

// X11 through the command-line tools.
struct WindowGeometry {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<std::string> run_tool(const std::vector<std::string>& argv);
// The visible top-level windows titled `title`.
std::vector<WindowGeometry> windows_titled(const std::string& title);
// Waits for exactly one visible window titled `title` of the given size.
std::optional<WindowGeometry> wait_window(const std::string& title, int width, int height);
// Saves the screen area once two captures in a row are identical (the page has painted).
bool save_settled_screenshot(const WindowGeometry& area, const std::string& png_path);
// A PNG of the area, as bytes.
std::string capture(const WindowGeometry& area);

// The children of process `pid` whose name (as /proc/PID/comm gives it, at most 15
// characters) starts with `name`.
std::vector<std::string> children_named(const std::string& pid, const std::string& name);

}  // namespace tq::session
