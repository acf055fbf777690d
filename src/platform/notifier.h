#pragma once
// User notifications with a title and a body (libnotify on Linux).

#include <string>

namespace tq {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification; failures (no notification service) are the backend's to log.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace tq
