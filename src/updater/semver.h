#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]), parsed strictly: numeric
// parts without leading zeros, identifiers of [0-9A-Za-z-] only, nothing empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // build metadata identifiers

  bool operator==(const SemVer&) const = default;
};

// Nothing when `text` is not a valid semantic version (no "v" prefix, no surrounding
// whitespace).
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace tq
