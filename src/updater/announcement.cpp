#include "updater/announcement.h"

namespace tq {

bool UpdateAnnouncement::offered(std::string_view version) {
  std::lock_guard lk(m_);
  if (announced_ == version) return false;
  announced_ = std::string(version);
  return true;
}

void UpdateAnnouncement::nothing_offered() {
  std::lock_guard lk(m_);
  announced_.reset();
}

void UpdateAnnouncement::install_failed() {
  std::lock_guard lk(m_);
  announced_.reset();
}

}  // namespace tq
