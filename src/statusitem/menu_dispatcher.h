#pragma once
// What activating a status-item menu entry does. The mapping from id to action is pure
// (menu_action_for); MenuDispatcher runs an action through the shell's MenuActions,
// sending the operations that call the core or the system to the background and turning
// their failures into notifications titled "Tessaro Dorvik".

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/notifier.h"

namespace tq {

namespace menu_action {
// A tracker or updater operation, run in the background; its failure is notified.
struct Operation {
  enum class Kind { kStart, kSwitch, kStop, kResumeRecovered, kStopRecovered, kSignOut, kInstallUpdate };
  Kind kind;
  std::string project_id;  // for kStart and kSwitch
  bool operator==(const Operation&) const = default;
};
// The screen-recording permission request; run in the background, reports nothing.
struct FixPermission {
  bool operator==(const FixPermission&) const = default;
};
// The quit confirmation.
struct Quit {
  bool operator==(const Quit&) const = default;
};
// The main window at a view ("login", "home", "settings", ...).
struct OpenView {
  std::string view;
  bool operator==(const OpenView&) const = default;
};
// A dashboard page in the browser.
struct OpenDashboard {
  std::string path;
  bool operator==(const OpenDashboard&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace menu_action

using MenuAction = std::variant<menu_action::None, menu_action::Operation, menu_action::FixPermission,
                                menu_action::Quit, menu_action::OpenView, menu_action::OpenDashboard>;

// Ids match exactly, except the "start:" and "switch:" prefixes, whose rest is the
// project id. Information lines, submenu ids and unknown ids do nothing.
MenuAction menu_action_for(std::string_view id);

// The shell's side of the menu: what the actions do. Called on the main thread unless
// noted.
class MenuActions {
 public:
  virtual ~MenuActions() = default;
  // Runs `work` on the asynchronous runtime; never waits for it.
  virtual void run_in_background(std::function<void()> work) = 0;
  // Runs `work`, an operation that waits for the core's operation lock, in the operations
  // lane, so it never holds a thread other work needs.
  virtual void run_operation_in_background(std::function<void()> work) { run_in_background(std::move(work)); }
  // Runs the operation to its end on a background thread; the error text on failure.
  virtual std::optional<std::string> run_operation(const menu_action::Operation& op) = 0;
  // The permission request with its fallback to the privacy settings, on a background thread.
  virtual void request_screen_permission() = 0;
  virtual void quit() = 0;
  virtual void open_main_window(const std::string& view) = 0;
  virtual void open_dashboard_page(const std::string& path) = 0;
};

// REQUIRES: `actions` and `notifier` outlive every background task the dispatcher starts
// (the shell keeps both for the life of the process).
class MenuDispatcher {
 public:
  MenuDispatcher(MenuActions& actions, Notifier& notifier) : actions_(actions), notifier_(notifier) {}
  // Called by the platform on the main thread with the activated entry's id.
  void dispatch(std::string_view id);

 private:
  MenuActions& actions_;
  Notifier& notifier_;
};

}  // namespace tq
