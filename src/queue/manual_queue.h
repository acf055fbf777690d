#pragma once
// Manual entries that could not reach the server, kept in manual_queue.json in the order
// they were queued.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace tq {

struct QueuedEntry {
  std::string idem;  // idempotency key, reused by every attempt
  ojson body;        // exactly as the page built it
  std::string queued_at;
  // Who added it: sent only in that user's session. Nothing in files of earlier
  // versions, whose entries any session sends.
  std::optional<std::string> user_id;
  bool operator==(const QueuedEntry&) const = default;
};

ojson to_json(const QueuedEntry& e);
std::string serialize_manual_queue(const std::vector<QueuedEntry>& entries);
// Nothing when the text is not a queue the agent wrote (that includes values nested more
// than 32 levels deep).
std::optional<std::vector<QueuedEntry>> parse_manual_queue(std::string_view text);

// The queue's list under its own lock; the file is written while the lock is held so two
// writes never interleave. Write failures are ignored: the list in memory stays
// authoritative.
class ManualQueue {
 public:
  // Loads the file; a missing or damaged one is an empty queue.
  explicit ManualQueue(std::filesystem::path path);

  void push(QueuedEntry e);
  void remove(std::string_view idem);
  size_t size() const;
  // The size with the number of changes made so far, read together: of two counts
  // published from different threads, the higher version is the newer.
  struct Count {
    size_t size = 0;
    uint64_t version = 0;
  };
  Count count() const;
  std::vector<QueuedEntry> copy() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  void store_locked() const;  // REQUIRES: m_ held

  const std::filesystem::path path_;
  mutable std::mutex m_;
  std::vector<QueuedEntry> entries_;  // GUARDED_BY(m_)
  uint64_t version_ = 0;              // GUARDED_BY(m_)
};

}  // namespace tq
