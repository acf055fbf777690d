#include "tracker/offline_buffer.h"

#include "util/atomic_file.h"

namespace tq {
namespace {

std::optional<SyncBatch> batch_from_json(const nlohmann::json& j, const OfflineBuffer& b) {
  if (!j.is_object()) return std::nullopt;
  auto key = j.find("key");
  auto count = j.find("heartbeats");
  auto running = j.find("still_running");
  if (key == j.end() || !key->is_string() || key->get<std::string>().empty() || count == j.end() ||
      !count->is_number_unsigned() || running == j.end() || !running->is_boolean())
    return std::nullopt;
  SyncBatch batch{key->get<std::string>(), count->get<size_t>(), std::nullopt, running->get<bool>()};
  if (auto stop = j.find("stopped_at"); stop != j.end() && !stop->is_null()) {
    if (!stop->is_string()) return std::nullopt;
    batch.stopped_at = stop->get<std::string>();
  }
  if (batch.heartbeats > b.heartbeats.size() || (batch.stopped_at && batch.stopped_at != b.stopped_at) ||
      batch.heartbeats == 0)
    return std::nullopt;
  return batch;
}

std::optional<OfflineBuffer> buffer_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto entry = j.find("entry_id");
  auto beats = j.find("heartbeats");
  if (entry == j.end() || !entry->is_string() || beats == j.end() || !beats->is_array())
    return std::nullopt;
  OfflineBuffer b;
  b.entry_id = entry->get<std::string>();
  for (const auto& item : *beats) {
    auto h = heartbeat_from_json(item);
    if (!h) return std::nullopt;
    b.heartbeats.push_back(std::move(*h));
  }
  auto stop = j.find("stopped_at");
  if (stop != j.end() && !stop->is_null()) {
    if (!stop->is_string()) return std::nullopt;
    b.stopped_at = stop->get<std::string>();
  }
  auto user = j.find("user_id");
  if (user != j.end() && !user->is_null()) {
    if (!user->is_string()) return std::nullopt;
    b.user_id = user->get<std::string>();
  }
  // A batch that does not fit its buffer is forgotten, not the buffer: the time it held is
  // still there and goes out in a new batch.
  if (auto batch = j.find("batch"); batch != j.end()) b.batch = batch_from_json(*batch, b);
  if (auto discards = j.find("discards"); discards != j.end()) {
    if (!discards->is_array()) return std::nullopt;
    for (const auto& d : *discards) {
      auto from = d.is_object() ? d.find("from_at") : d.end();
      auto to = d.is_object() ? d.find("to_at") : d.end();
      if (!d.is_object() || from == d.end() || !from->is_string() || to == d.end() || !to->is_string())
        return std::nullopt;
      b.discards.push_back(IdleAdjustment{from->get<std::string>(), to->get<std::string>()});
    }
  }
  return b;
}

std::string compact(const ojson& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

ojson to_json(const OfflineBuffer& b) {
  ojson j;
  j["entry_id"] = b.entry_id;
  j["heartbeats"] = ojson::array();
  for (const Heartbeat& h : b.heartbeats) j["heartbeats"].push_back(to_json(h));
  j["stopped_at"] = text_or_null(b.stopped_at);
  if (b.user_id) j["user_id"] = *b.user_id;
  if (b.batch) {
    ojson batch;
    batch["key"] = b.batch->key;
    batch["heartbeats"] = b.batch->heartbeats;
    batch["stopped_at"] = text_or_null(b.batch->stopped_at);
    batch["still_running"] = b.batch->still_running;
    j["batch"] = std::move(batch);
  }
  if (!b.discards.empty()) {
    j["discards"] = ojson::array();
    for (const IdleAdjustment& d : b.discards) j["discards"].push_back(ojson{{"from_at", d.from_at}, {"to_at", d.to_at}});
  }
  return j;
}

std::string serialize_offline_buffer(const OfflineBuffer& b) { return compact(to_json(b)); }

std::optional<OfflineBuffer> parse_offline_buffer(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return buffer_from_json(j);
}

std::string serialize_offline_buffers(const std::vector<OfflineBuffer>& buffers) {
  if (buffers.size() == 1) return serialize_offline_buffer(buffers.front());
  ojson j;
  j["entries"] = ojson::array();
  for (const OfflineBuffer& b : buffers) j["entries"].push_back(to_json(b));
  return compact(j);
}

std::optional<std::vector<OfflineBuffer>> parse_offline_buffers(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto list = j.find("entries");
  if (list == j.end()) {
    auto one = buffer_from_json(j);
    if (!one) return std::nullopt;
    return std::vector<OfflineBuffer>{std::move(*one)};
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<OfflineBuffer> out;
  for (const auto& item : *list) {
    auto b = buffer_from_json(item);
    if (!b) return std::nullopt;
    out.push_back(std::move(*b));
  }
  return out;
}

std::vector<OfflineBuffer> load_offline_buffers(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return {};
  auto parsed = parse_offline_buffers(*text);
  return parsed ? std::move(*parsed) : std::vector<OfflineBuffer>{};
}

std::optional<OfflineBuffer> load_offline_buffer(const std::filesystem::path& path) {
  std::vector<OfflineBuffer> all = load_offline_buffers(path);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

bool store_offline_buffers(const std::filesystem::path& path, const std::vector<OfflineBuffer>& buffers) {
  if (buffers.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return true;
  }
  return replace_file_atomically(path, serialize_offline_buffers(buffers));
}

void store_offline_buffer(const std::filesystem::path& path, const std::optional<OfflineBuffer>& b) {
  store_offline_buffers(path, b ? std::vector<OfflineBuffer>{*b} : std::vector<OfflineBuffer>{});
}

}  // namespace tq
