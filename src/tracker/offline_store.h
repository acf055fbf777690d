#pragma once
// The entries whose time waits for the server, owned with their file: every change is made
// and written under this store's lock, so changes from the heartbeat, the sync and an
// offline stop never undo each other. The disk copy is written before the memory copy
// changes. Several entries can wait at once; each keeps its own heartbeats, stop time,
// owner and the batch it has on the wire.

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
  // Whether the entry waits with a stop time (it ended here; the server will hear so).
  bool stop_waits(const std::string& entry_id) const;
  bool empty() const;

  // Adds a heartbeat of a tick for `entry_id`, owned by `user_id`. Dropped beyond the
  // bounds, and once the entry has a stop (nothing runs after it).
  void append(const std::string& entry_id, const std::optional<std::string>& user_id, Heartbeat heartbeat);
  // Records an offline stop of `entry_id` with its last sample. Neither is subject to the
  // bounds: the stop and the time up to it are always kept.
  void record_stop(const std::string& entry_id, const std::optional<std::string>& user_id, Heartbeat last,
                   std::string stopped_at);

  // What to send for the entry: the batch already on the wire, or else everything waiting
  // now as a new batch under a new key, written down before it is returned (so that a
  // retry after a crash sends the same body with the same key). The returned buffer holds
  // the batch's heartbeats and stop only. A buffer with a stop and no heartbeats comes back
  // without a batch (it is sent as a stop request). Nothing when the entry holds nothing.
  // A batch whose `still_running` no longer holds, with no stop after it to say so, is
  // formed again under a new key.
  std::optional<OfflineBuffer> batch_for(const std::string& entry_id, bool still_running);
  // The batch `key` of the entry was answered: removes exactly what it carried. What
  // arrived meanwhile stays; an entry left with nothing is removed.
  void batch_done(const std::string& entry_id, const std::string& key);
  // The stop-only buffer's stop was answered: removes that stop when it is still there.
  void stop_done(const std::string& entry_id, const std::string& stopped_at);
  // Keeps an idle discard of the entry that got no answer, to send again.
  void add_discard(const std::string& entry_id, const std::optional<std::string>& user_id, IdleAdjustment span);
  // The discard was answered: removes it.
  void discard_done(const std::string& entry_id, const IdleAdjustment& span);
  // Removes an entry with nothing to send (no heartbeats, no stop, no discard).
  void drop_if_empty(const std::string& entry_id);

  const std::filesystem::path& path() const { return path_; }

 private:
  // REQUIRES: m_ held. Writes `next` and makes it current.
  void commit_locked(std::vector<OfflineBuffer> next);
  static size_t heartbeats_in(const std::vector<OfflineBuffer>& buffers);
  // The entry's buffer in `list`, created at the end when missing (giving up the oldest
  // entry's heartbeats when too many entries keep some).
  static OfflineBuffer& entry_in(std::vector<OfflineBuffer>& list, const std::string& entry_id,
                                 const std::optional<std::string>& user_id);

  const std::filesystem::path path_;
  mutable std::mutex m_;
  std::vector<OfflineBuffer> buffers_;  // GUARDED_BY(m_)
  WriteFailureLog failures_;
};

}  // namespace tq
