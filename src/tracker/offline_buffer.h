#pragma once
// Heartbeats (and offline stops) that could not reach the server, kept per entry in
// offline_heartbeats.json until they are synced.
//
// The file holds one entry's buffer as one object (the form every version has written),
// or, while several entries wait, {"entries": [buffer, ...]} oldest first. Both forms are
// read.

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

// At most this many heartbeats are buffered from ticks for one entry (three hours).
inline constexpr size_t kMaxBufferedHeartbeats = 180;
// At most this many entries wait at once; beyond it the oldest is given up (logged).
inline constexpr size_t kMaxBufferedEntries = 16;
// At most this many heartbeats wait in all; beyond it new ones are dropped.
inline constexpr size_t kMaxBufferedHeartbeatsInAll = 3 * kMaxBufferedHeartbeats;

ojson to_json(const OfflineBuffer& b);
// One buffer, compact JSON.
std::string serialize_offline_buffer(const OfflineBuffer& b);
// Nothing when the text is not one buffer the agent wrote.
std::optional<OfflineBuffer> parse_offline_buffer(std::string_view text);

// The file's bytes for `buffers` (not empty): one object for one buffer, the list form
// for several.
std::string serialize_offline_buffers(const std::vector<OfflineBuffer>& buffers);
// Either form; nothing when the text is neither (a damaged file counts as no buffer).
std::optional<std::vector<OfflineBuffer>> parse_offline_buffers(std::string_view text);
std::vector<OfflineBuffer> load_offline_buffers(const std::filesystem::path& path);
// The oldest buffer of the file, or nothing.
std::optional<OfflineBuffer> load_offline_buffer(const std::filesystem::path& path);
// Writes `buffers` atomically, or deletes the file when there are none. False when the
// write failed.
bool store_offline_buffers(const std::filesystem::path& path, const std::vector<OfflineBuffer>& buffers);
// One buffer, or deletes the file when there is none.
void store_offline_buffer(const std::filesystem::path& path, const std::optional<OfflineBuffer>& b);

}  // namespace tq
