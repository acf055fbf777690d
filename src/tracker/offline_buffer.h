#pragma once
// Heartbeats (and an offline stop) that could not reach the server, kept in
// offline_heartbeats.json until they are synced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace tq {

struct OfflineBuffer {
  std::string entry_id;
  std::vector<Heartbeat> heartbeats;  // oldest first
  std::optional<std::string> stopped_at;
  bool operator==(const OfflineBuffer&) const = default;
};

// At most this many heartbeats are buffered from ticks (three hours).
inline constexpr size_t kMaxBufferedHeartbeats = 180;

ojson to_json(const OfflineBuffer& b);
// Compact JSON, as written to disk.
std::string serialize_offline_buffer(const OfflineBuffer& b);
// Nothing when the text is not a buffer the agent wrote (damaged files count as no buffer).
std::optional<OfflineBuffer> parse_offline_buffer(std::string_view text);
std::optional<OfflineBuffer> load_offline_buffer(const std::filesystem::path& path);
// Writes `b` atomically, or deletes the file when there is no buffer. Failures are ignored.
void store_offline_buffer(const std::filesystem::path& path, const std::optional<OfflineBuffer>& b);

}  // namespace tq
