#pragma once
// Replaces a file so that a crash or power cut leaves either the old or the new content:
// write "<name>.tmp" beside it, flush and fsync, rename over the target, fsync the
// directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// The temporary name beside `target`: "<name>.tmp" (settings.json -> settings.json.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Creates the missing parent directories, then replaces `target` with `bytes`.
// Returns false (leaving the old file in place) when any step fails.
bool replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Test seam (tq-sim's mid-write deaths): the `nth` replacement from now ends the process
// with _exit(kWriteDeathStatus) part-way, after writing half of the temporary file or
// between its fsync and the rename. Off unless armed; 0 disarms.
enum class WriteDeath { kHalfWritten, kBeforeRename };
inline constexpr int kWriteDeathStatus = 86;
void arm_write_death(uint64_t nth, WriteDeath where);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tq

