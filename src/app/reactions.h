#pragma once
// Turns state transitions into windows and notifications, so the core never calls the
// shell: an idle span asks the user (notification and the idle view), a new update is
// announced, start-up opens what the session needs, and a finished sign-in shows the
// popover. Fed every state in transition order (the store's delivery order).

#include <functional>
#include <string>

#include "platform/notifier.h"
#include "state/state_store.h"

namespace tq {

inline constexpr const char* kIdleTitle = "Were you working?";
inline constexpr const char* kIdleBody =
    "You were idle while the timer ran. Open the panel to keep or discard that time.";
inline constexpr const char* kRecoveryTitle = "A timer was left running";
inline constexpr const char* kRecoveryBody = "Open the panel to resume it or stop it at the last sync.";
inline constexpr const char* kUpdateAvailableTitle = "Update available";
// The announcement's body: how this install gets the offered version.
std::string update_announcement(const UpdateInfo& u);

class Reactions {
 public:
  struct Shell {
    // Each is run on the main thread through `post`.
    std::function<void(std::function<void()>)> post;
    std::function<void(const std::string& view)> open_main_window;
    std::function<void()> show_popover_after_sign_in;  // closes the main window first
  };

  Reactions(Notifier& notifier, Shell shell) : notifier_(notifier), shell_(std::move(shell)) {}

  // REQUIRES: called for every state, in order (the store's sink does).
  void on_state(const Snapshot& s, Transition t);

 private:
  void open(std::string view);

  Notifier& notifier_;
  const Shell shell_;
  Phase last_phase_ = Phase::kLoading;  // only the delivering thread touches it
};

}  // namespace tq
