#pragma once
// settings.json and the Settings it holds, owned together: a change and its write happen
// under this store's lock (never the state lock), so two changes never interleave and the
// file always holds the newest. Each change is then published, numbered, to the state
// store's mirror, where the newest wins.

#include <filesystem>
#include <functional>
#include <mutex>

#include "state/settings.h"
#include "util/write_failure_log.h"

namespace tq {

class SettingsStore {
 public:
  // Receives each changed record with its number; called with no lock held.
  using Publish = std::function<void(const Settings&, uint64_t version)>;

  // Loads the file (missing or damaged: the no-file defaults).
  explicit SettingsStore(std::filesystem::path path);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Set once, before the first change.
  void set_publish(Publish publish) { publish_ = std::move(publish); }

  Settings get() const;
  // Applies `change`, writes the file (a failure is logged once; the record in memory
  // stays authoritative) and publishes the result. A change that leaves the record as it
  // was writes and publishes nothing.
  void update(const std::function<void(Settings&)>& change);
  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  Publish publish_;
  mutable std::mutex m_;
  Settings settings_;     // GUARDED_BY(m_)
  uint64_t version_ = 0;  // GUARDED_BY(m_)
  WriteFailureLog failures_;
};

}  // namespace tq
