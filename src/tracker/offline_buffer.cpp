#include "tracker/offline_buffer.h"

#include "util/atomic_file.h"

namespace tq {

ojson to_json(const OfflineBuffer& b) {
  ojson j;
  j["entry_id"] = b.entry_id;
  j["heartbeats"] = ojson::array();
  for (const Heartbeat& h : b.heartbeats) j["heartbeats"].push_back(to_json(h));
  j["stopped_at"] = text_or_null(b.stopped_at);
  return j;
}

std::string serialize_offline_buffer(const OfflineBuffer& b) {
  return to_json(b).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<OfflineBuffer> parse_offline_buffer(std::string_view text) {
  const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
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
  return b;
}

std::optional<OfflineBuffer> load_offline_buffer(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_offline_buffer(*text);
}

void store_offline_buffer(const std::filesystem::path& path, const std::optional<OfflineBuffer>& b) {
  if (!b) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return;
  }
  replace_file_atomically(path, serialize_offline_buffer(*b));
}

}  // namespace tq
