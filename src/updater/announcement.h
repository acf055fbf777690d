#pragma once
// When the "updater" task announces an offered release (update state and one "Update
// available" notification): the first time a version is offered, and again once that
// offer was interrupted: a check that completed and offered nothing (the release was
// withdrawn), an installation that found nothing to install ("No update available"), or
// an installation that failed. Never twice in a row for one offer. A check that failed
// (server unreachable, bad manifest) interrupts nothing.
//
// Thread-safe: the task reports checks, install() reports its outcomes.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

class UpdateAnnouncement {
 public:
  // A check offered `version`. True when it is to be announced now; it then counts as
  // announced.
  bool offered(std::string_view version);
  // A check completed without an update, or an installation found none.
  void nothing_offered();
  // An installation failed; the next offer is announced again, whatever its version.
  void install_failed();

 private:
  std::mutex m_;
  std::optional<std::string> announced_;  // GUARDED_BY(m_)
};

}  // namespace tq
