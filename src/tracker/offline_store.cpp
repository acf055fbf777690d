#include "tracker/offline_store.h"

#include <algorithm>

#include "util/log.h"

namespace tq {

OfflineStore::OfflineStore(std::filesystem::path path)
    : path_(std::move(path)), buffers_(load_offline_buffers(path_)) {}

std::vector<OfflineBuffer> OfflineStore::all() const {
  std::lock_guard lk(m_);
  return buffers_;
}

std::optional<OfflineBuffer> OfflineStore::find(const std::string& entry_id) const {
  std::lock_guard lk(m_);
  for (const OfflineBuffer& b : buffers_)
    if (b.entry_id == entry_id) return b;
  return std::nullopt;
}

bool OfflineStore::holds(const std::string& entry_id) const { return find(entry_id).has_value(); }

bool OfflineStore::empty() const {
  std::lock_guard lk(m_);
  return buffers_.empty();
}

size_t OfflineStore::heartbeats_in(const std::vector<OfflineBuffer>& buffers) {
  size_t n = 0;
  for (const OfflineBuffer& b : buffers) n += b.heartbeats.size();
  return n;
}

OfflineBuffer& OfflineStore::entry_in(std::vector<OfflineBuffer>& list, const std::string& entry_id) {
  for (OfflineBuffer& b : list)
    if (b.entry_id == entry_id) return b;
  if (list.size() >= kMaxBufferedEntries) {
    log::warn(log::kTracker, "offline time of entry {} given up: too many entries wait", list.front().entry_id);
    list.erase(list.begin());
  }
  list.push_back(OfflineBuffer{entry_id, {}, {}});
  return list.back();
}

void OfflineStore::commit_locked(std::vector<OfflineBuffer> next) {
  failures_.note(store_offline_buffers(path_, next), path_);  // the disk copy first
  buffers_ = std::move(next);
}

void OfflineStore::append(const std::string& entry_id, Heartbeat heartbeat) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  const bool room = heartbeats_in(next) < kMaxBufferedHeartbeatsInAll;
  OfflineBuffer& b = entry_in(next, entry_id);
  if (room && b.heartbeats.size() < kMaxBufferedHeartbeats) b.heartbeats.push_back(std::move(heartbeat));
  commit_locked(std::move(next));
}

void OfflineStore::record_stop(const std::string& entry_id, Heartbeat last, std::string stopped_at) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  const bool room = heartbeats_in(next) < kMaxBufferedHeartbeatsInAll;
  OfflineBuffer& b = entry_in(next, entry_id);
  if (room && b.heartbeats.size() < kMaxBufferedHeartbeats) b.heartbeats.push_back(std::move(last));
  b.stopped_at = std::move(stopped_at);
  commit_locked(std::move(next));
}

void OfflineStore::remove_sent(const std::string& entry_id, size_t heartbeats,
                               const std::optional<std::string>& stop_sent) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  auto it = std::find_if(next.begin(), next.end(), [&](const OfflineBuffer& b) { return b.entry_id == entry_id; });
  if (it == next.end()) return;
  it->heartbeats.erase(it->heartbeats.begin(),
                       it->heartbeats.begin() + static_cast<std::ptrdiff_t>(std::min(heartbeats, it->heartbeats.size())));
  if (stop_sent && it->stopped_at == stop_sent) it->stopped_at.reset();
  if (it->heartbeats.empty() && !it->stopped_at) next.erase(it);
  commit_locked(std::move(next));
}

void OfflineStore::drop_if_empty(const std::string& entry_id) { remove_sent(entry_id, 0, std::nullopt); }

}  // namespace tq
