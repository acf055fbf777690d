#pragma once
// Notifications through the desktop's notification service (libnotify).

#include "platform/desktop.h"
#include "platform/notifier.h"

namespace tq {

// notify() may be called from any thread: the notification is shown from the desktop's main
// thread, where libnotify's D-Bus proxy delivers its signals. Without a notification
// service the first failure is logged and later ones are not; every call tries again, as a
// service may start later.
//
// REQUIRES: outlives the desktop's main loop.
class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(Desktop& desktop);
  ~LibnotifyNotifier() override;
  void notify(const std::string& title, const std::string& body) override;

 private:
  void show(const std::string& title, const std::string& body);  // main thread

  Desktop& desktop_;
  bool failure_logged_ = false;  // main thread only
};

}  // namespace tq
