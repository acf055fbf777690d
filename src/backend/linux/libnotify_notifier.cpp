#include "backend/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include "util/log.h"

namespace tq {

LibnotifyNotifier::LibnotifyNotifier(Desktop& desktop) : desktop_(desktop) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (notify_is_initted()) notify_uninit();
}

void LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
  desktop_.post([this, title, body] { show(title, body); });
}

void LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Tessaro Dorvik")) {
    if (!failure_logged_) log::warn(log::kAgent, "notifications unavailable: libnotify did not start");
    failure_logged_ = true;
    return;
  }
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    if (!failure_logged_) {
      log::warn(log::kAgent, "no notification service, notifications are not shown: {}",
                error != nullptr ? error->message : "unknown error");
    }
    failure_logged_ = true;
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(n);
}

}  // namespace tq
