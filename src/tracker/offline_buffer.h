#pragma once
// Heartbeats (and offline stops) that could not reach the server, kept per entry in
// offline_heartbeats.json until they are synced.
//
// The file holds one entry's buffer as one object (the form every version has written),
// or, while several entries wait, {"entries": [buffer, ...]} oldest first. Both forms are
// read. Keys added since ("user_id", "batch", "discards") are optional, so files of
// earlier versions read as buffers without an owner and with nothing on the wire.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"

namespace tq {

// What one sync request carries, fixed when it is first sent: every retry sends the same
// body under the same key, and whatever arrives later waits for the next batch. A key
// names one body only, so a server that enforces keys never sees one reused, and one
// that replays stored answers never answers a new body with an old verdict.
struct SyncBatch {
  std::string key;                        // the request's Idempotency-Key
  size_t heartbeats = 0;                  // the buffer's first heartbeats
  std::optional<std::string> stopped_at;  // the stop it carries, if any
  bool still_running = false;
  bool operator==(const SyncBatch&) const = default;
};

struct OfflineBuffer {
  std::string entry_id;
  std::vector<Heartbeat> heartbeats;  // oldest first
  std::optional<std::string> stopped_at;
  // Whose time it is: synced only while that user is signed in. Nothing for buffers
  // written by earlier versions, which any session syncs.
  std::optional<std::string> user_id;
  std::optional<SyncBatch> batch;  // sent, not yet answered
  // Idle spans the user discarded whose request got no answer: sent again (with the same
  // key) until the server answers, so the user's choice holds whatever became of it.
  std::vector<IdleAdjustment> discards;
  bool operator==(const OfflineBuffer&) const = default;
};

// At most this many heartbeats are buffered from ticks for one entry (three hours).
inline constexpr size_t kMaxBufferedHeartbeats = 180;
// At most this many entries keep heartbeats at once; beyond it the oldest entry's
// heartbeats are given up (logged). A stop time is never given up.
inline constexpr size_t kMaxBufferedEntries = 16;
// At most this many heartbeats wait in all; beyond it new ones from ticks are dropped.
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
