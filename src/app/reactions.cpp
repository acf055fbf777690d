#include "app/reactions.h"

#include <fmt/format.h>

namespace tq {
namespace {

bool in_session(Phase p) { return p == Phase::kReady || p == Phase::kRunning || p == Phase::kRecovery; }

}  // namespace

std::string update_announcement(const UpdateInfo& u) {
  // A package's files are replaced by the package manager only; no restart can do it.
  if (u.managed_by == InstallManager::kPackage)
    return fmt::format("Version {} is available. It will come through your system's software updates.", u.version);
  return fmt::format("Version {} is ready. Choose \u201CRestart to update\u201D from the panel.", u.version);
}

void Reactions::open(std::string view) {
  shell_.post([open = shell_.open_main_window, view = std::move(view)] { open(view); });
}

void Reactions::on_state(const Snapshot& s, Transition t) {
  const Phase before = last_phase_;
  last_phase_ = s.phase;

  if (t == Transition::kIdleDetected) {
    notifier_.notify(kIdleTitle, kIdleBody);
    open("idle");
  } else if (t == Transition::kUpdateAnnounced && s.update) {
    notifier_.notify(kUpdateAvailableTitle, update_announcement(*s.update));
  }
  if (before == s.phase) return;

  if (before == Phase::kLoading) {
    // Start-up settled.
    switch (s.phase) {
      case Phase::kRecovery: notifier_.notify(kRecoveryTitle, kRecoveryBody); break;
      case Phase::kNeedsPolicy: open("home"); break;
      case Phase::kSignedOut: open("login"); break;
      default: break;
    }
  } else if ((before == Phase::kSignedOut || before == Phase::kNeedsPolicy) && in_session(s.phase)) {
    // A sign-in (or the policy's acceptance) finished.
    shell_.post([show = shell_.show_popover_after_sign_in] { show(); });
  }
}

}  // namespace tq
