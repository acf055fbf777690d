#include "queue/manual_queue.h"

#include <algorithm>

#include "util/atomic_file.h"
#include "util/json_depth.h"

namespace tq {

ojson to_json(const QueuedEntry& e) {
  ojson j;
  j["idem"] = e.idem;
  j["body"] = e.body;
  j["queued_at"] = e.queued_at;
  if (e.user_id) j["user_id"] = *e.user_id;
  return j;
}

std::string serialize_manual_queue(const std::vector<QueuedEntry>& entries) {
  ojson j = ojson::array();
  for (const auto& e : entries) j.push_back(to_json(e));
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<QueuedEntry>> parse_manual_queue(std::string_view text) {
  // The page's bodies are flat objects: a file nested deeper than this is not one the
  // agent wrote.
  constexpr int kMaxDepth = 32;
  const ojson j = parse_json_within_depth<ojson>(text, kMaxDepth);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<QueuedEntry> out;
  for (const auto& item : j) {
    if (!item.is_object()) return std::nullopt;
    auto idem = item.find("idem");
    auto body = item.find("body");
    auto at = item.find("queued_at");
    if (idem == item.end() || !idem->is_string() || body == item.end() || at == item.end() ||
        !at->is_string())
      return std::nullopt;
    QueuedEntry e{idem->get<std::string>(), *body, at->get<std::string>(), std::nullopt};
    if (auto user = item.find("user_id"); user != item.end() && !user->is_null()) {
      if (!user->is_string()) return std::nullopt;
      e.user_id = user->get<std::string>();
    }
    out.push_back(std::move(e));
  }
  return out;
}

ManualQueue::ManualQueue(std::filesystem::path path) : path_(std::move(path)) {
  if (auto text = read_file(path_)) {
    if (auto parsed = parse_manual_queue(*text)) entries_ = std::move(*parsed);
  }
}

void ManualQueue::store_locked() const {
  replace_file_atomically(path_, serialize_manual_queue(entries_));
}

void ManualQueue::push(QueuedEntry e) {
  std::lock_guard lk(m_);
  entries_.push_back(std::move(e));
  ++version_;
  store_locked();
}

void ManualQueue::remove(std::string_view idem) {
  std::lock_guard lk(m_);
  std::erase_if(entries_, [&](const QueuedEntry& e) { return e.idem == idem; });
  ++version_;
  store_locked();
}

size_t ManualQueue::size() const {
  std::lock_guard lk(m_);
  return entries_.size();
}

ManualQueue::Count ManualQueue::count() const {
  std::lock_guard lk(m_);
  return Count{entries_.size(), version_};
}

std::vector<QueuedEntry> ManualQueue::copy() const {
  std::lock_guard lk(m_);
  return entries_;
}

}  // namespace tq
