#pragma once
// The entries whose time waits for the server, owned with their file: every change is made
// and written under this store's lock, so changes from the heartbeat, the sync and an
// offline stop never undo each other. The disk copy is written before the memory copy
// changes. Several entries can wait at once; each keeps its own heartbeats and stop time.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tracker/offline_buffer.h"
#include "util/write_failure_log.h"

namespace tq {

class OfflineStore {
 public:
  // Loads the file; a missing or damaged one holds nothing.
  explicit OfflineStore(std::filesystem::path path);
  OfflineStore(const OfflineStore&) = delete;
  OfflineStore& operator=(const OfflineStore&) = delete;

  // Every waiting entry, oldest first.
  std::vector<OfflineBuffer> all() const;
  std::optional<OfflineBuffer> find(const std::string& entry_id) const;
  bool holds(const std::string& entry_id) const;
  bool empty() const;

  // Adds a heartbeat of `entry_id` (dropped beyond the bounds).
  void append(const std::string& entry_id, Heartbeat heartbeat);
  // Records an offline stop of `entry_id` with its last sample.
  void record_stop(const std::string& entry_id, Heartbeat last, std::string stopped_at);
  // After a sync answered: removes the first `heartbeats` heartbeats of the entry, and its
  // stop time when that was sent (`stop_sent`, compared by value). What arrived while the
  // sync was in flight stays; an entry left with nothing is removed.
  void remove_sent(const std::string& entry_id, size_t heartbeats, const std::optional<std::string>& stop_sent);
  // Removes an entry with nothing to send (no heartbeats, no stop).
  void drop_if_empty(const std::string& entry_id);

  const std::filesystem::path& path() const { return path_; }

 private:
  // REQUIRES: m_ held. Writes `next` and makes it current.
  void commit_locked(std::vector<OfflineBuffer> next);
  static size_t heartbeats_in(const std::vector<OfflineBuffer>& buffers);
  // REQUIRES: m_ held. The entry's buffer in `list`, created at the end when missing.
  static OfflineBuffer& entry_in(std::vector<OfflineBuffer>& list, const std::string& entry_id);

  const std::filesystem::path path_;
  mutable std::mutex m_;
  std::vector<OfflineBuffer> buffers_;  // GUARDED_BY(m_)
  WriteFailureLog failures_;
};

}  // namespace tq
