#include "tracker/offline_store.h"

#include <algorithm>

#include "util/log.h"
#include "api/endpoints.h"

namespace tq {
namespace {

std::vector<OfflineBuffer>::iterator find_in(std::vector<OfflineBuffer>& list, const std::string& entry_id) {
  return std::find_if(list.begin(), list.end(), [&](const OfflineBuffer& b) { return b.entry_id == entry_id; });
}

bool nothing_left(const OfflineBuffer& b) { return b.heartbeats.empty() && !b.stopped_at && b.discards.empty(); }

}  // namespace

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

bool OfflineStore::stop_waits(const std::string& entry_id) const {
  auto b = find(entry_id);
  return b && b->stopped_at;
}

bool OfflineStore::empty() const {
  std::lock_guard lk(m_);
  return buffers_.empty();
}

size_t OfflineStore::heartbeats_in(const std::vector<OfflineBuffer>& buffers) {
  size_t n = 0;
  for (const OfflineBuffer& b : buffers) n += b.heartbeats.size();
  return n;
}

OfflineBuffer& OfflineStore::entry_in(std::vector<OfflineBuffer>& list, const std::string& entry_id,
                                      const std::optional<std::string>& user_id) {
  if (auto it = find_in(list, entry_id); it != list.end()) {
    if (!it->user_id) it->user_id = user_id;
    return *it;
  }
  const auto keeping = std::count_if(list.begin(), list.end(), [](const OfflineBuffer& b) { return !b.heartbeats.empty(); });
  if (static_cast<size_t>(keeping) >= kMaxBufferedEntries) {
    auto oldest = std::find_if(list.begin(), list.end(), [](const OfflineBuffer& b) { return !b.heartbeats.empty(); });
    log::warn(log::kTracker, "offline heartbeats of entry {} given up: too many entries wait", oldest->entry_id);
    oldest->heartbeats.clear();
    oldest->batch.reset();
    if (nothing_left(*oldest)) list.erase(oldest);
  }
  list.push_back(OfflineBuffer{entry_id, {}, {}, user_id, {}, {}});
  return list.back();
}

void OfflineStore::commit_locked(std::vector<OfflineBuffer> next) {
  failures_.note(store_offline_buffers(path_, next), path_);  // the disk copy first
  buffers_ = std::move(next);
}

void OfflineStore::append(const std::string& entry_id, const std::optional<std::string>& user_id,
                          Heartbeat heartbeat) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  const bool room = heartbeats_in(next) < kMaxBufferedHeartbeatsInAll;
  OfflineBuffer& b = entry_in(next, entry_id, user_id);
  if (b.stopped_at || !room || b.heartbeats.size() >= kMaxBufferedHeartbeats) return;  // nothing changes
  b.heartbeats.push_back(std::move(heartbeat));
  commit_locked(std::move(next));
}

void OfflineStore::record_stop(const std::string& entry_id, const std::optional<std::string>& user_id, Heartbeat last,
                               std::string stopped_at) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  OfflineBuffer& b = entry_in(next, entry_id, user_id);
  b.heartbeats.push_back(std::move(last));
  b.stopped_at = std::move(stopped_at);
  commit_locked(std::move(next));
}

void OfflineStore::add_discard(const std::string& entry_id, const std::optional<std::string>& user_id,
                               IdleAdjustment span) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  OfflineBuffer& b = entry_in(next, entry_id, user_id);
  if (std::find(b.discards.begin(), b.discards.end(), span) != b.discards.end()) return;
  b.discards.push_back(std::move(span));
  commit_locked(std::move(next));
}

void OfflineStore::discard_done(const std::string& entry_id, const IdleAdjustment& span) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  auto it = find_in(next, entry_id);
  if (it == next.end()) return;
  auto d = std::find(it->discards.begin(), it->discards.end(), span);
  if (d == it->discards.end()) return;
  it->discards.erase(d);
  if (nothing_left(*it)) next.erase(it);
  commit_locked(std::move(next));
}

std::optional<OfflineBuffer> OfflineStore::batch_for(const std::string& entry_id, bool still_running) {
  std::lock_guard lk(m_);
  auto it = find_in(buffers_, entry_id);
  if (it == buffers_.end() || (it->heartbeats.empty() && !it->stopped_at)) return std::nullopt;
  // A batch says whether its entry still runs here. When that has changed since it was
  // formed without a stop to follow it (the session ended under it, the user resumed it),
  // its body would tell the server something no longer true, such as re-opening an entry
  // nobody runs: it is formed again under a new key. The server takes minutes it already
  // holds as counted, so an earlier form that may have arrived does no harm.
  const bool stale = it->batch && it->batch->still_running != still_running && !it->stopped_at;
  if ((!it->batch || stale) && !it->heartbeats.empty()) {
    std::vector<OfflineBuffer> next = buffers_;
    auto b = find_in(next, entry_id);
    b->batch = SyncBatch{endpoints::new_sync_key(entry_id), b->heartbeats.size(), b->stopped_at, still_running};
    commit_locked(std::move(next));
    it = find_in(buffers_, entry_id);
  }
  OfflineBuffer out{it->entry_id, {}, {}, it->user_id, it->batch, {}};
  if (!it->batch) {
    out.stopped_at = it->stopped_at;
    return out;
  }
  out.heartbeats.assign(it->heartbeats.begin(), it->heartbeats.begin() + static_cast<std::ptrdiff_t>(it->batch->heartbeats));
  out.stopped_at = it->batch->stopped_at;
  return out;
}

void OfflineStore::batch_done(const std::string& entry_id, const std::string& key) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  auto it = find_in(next, entry_id);
  if (it == next.end() || !it->batch || it->batch->key != key) return;
  const SyncBatch sent = *it->batch;
  it->heartbeats.erase(it->heartbeats.begin(), it->heartbeats.begin() + static_cast<std::ptrdiff_t>(sent.heartbeats));
  if (sent.stopped_at && it->stopped_at == sent.stopped_at) it->stopped_at.reset();
  it->batch.reset();
  if (nothing_left(*it)) next.erase(it);
  commit_locked(std::move(next));
}

void OfflineStore::stop_done(const std::string& entry_id, const std::string& stopped_at) {
  std::lock_guard lk(m_);
  std::vector<OfflineBuffer> next = buffers_;
  auto it = find_in(next, entry_id);
  if (it == next.end() || it->stopped_at != stopped_at || !it->heartbeats.empty()) return;
  it->stopped_at.reset();
  if (nothing_left(*it)) next.erase(it);
  commit_locked(std::move(next));
}

void OfflineStore::drop_if_empty(const std::string& entry_id) {
  std::lock_guard lk(m_);
  auto it = find_in(buffers_, entry_id);
  if (it == buffers_.end() || !nothing_left(*it)) return;
  std::vector<OfflineBuffer> next = buffers_;
  next.erase(find_in(next, entry_id));
  commit_locked(std::move(next));
}

}  // namespace tq
