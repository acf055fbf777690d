#pragma once
// Unpacks a tar archive (gzip, xz, zstd or bzip2 compressed, or plain) into a directory.
// Regular files, directories and links only; an entry with an absolute path or a ".."
// component, or a link that points outside the directory, refuses the whole archive.

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tq {

struct ExtractLimits {
  uint64_t max_total_bytes = uint64_t{2} << 30;
  uint64_t max_entries = 100'000;
};

// `dest` must exist and be empty; on failure it may hold part of the archive.
Result<void, std::string> extract_archive(const std::filesystem::path& archive,
                                          const std::filesystem::path& dest,
                                          const ExtractLimits& limits = {});

}  // namespace tq
