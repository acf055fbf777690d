#include "tracker/settings_store.h"

namespace tq {

SettingsStore::SettingsStore(std::filesystem::path path)
    : path_(std::move(path)), settings_(load_settings(path_)) {}

Settings SettingsStore::get() const {
  std::lock_guard lk(m_);
  return settings_;
}

void SettingsStore::update(const std::function<void(Settings&)>& change) {
  Settings changed;
  uint64_t version = 0;
  {
    std::lock_guard lk(m_);
    changed = settings_;
    change(changed);
    if (changed == settings_) return;
    failures_.note(save_settings(changed, path_), path_);
    settings_ = changed;
    version = ++version_;
  }
  if (publish_) publish_(changed, version);
}

}  // namespace tq
