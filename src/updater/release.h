#pragma once
// The release manifest the update endpoint answers with, and the version rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tq {

// A release offered for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<int64_t> pub_date_ms;
  std::string url;        // the signed archive
  std::string signature;  // the text of its minisign signature file
  bool operator==(const Release&) const = default;
};

// The update endpoint: `base_url` + "/v1/agent/update/{target}/{arch}/{current_version}".
std::string update_endpoint(std::string_view base_url, std::string_view target,
                            std::string_view arch, std::string_view current_version);

// A release counts as an update when its version differs from the current one in any
// part; older releases count too (publishing an older build rolls agents back).
// Fails when either text is not a semantic version.
Result<bool, std::string> is_update(std::string_view current, std::string_view offered);

// Interprets a 200 body. Nothing when the release is no update for `current_version`;
// otherwise the release with the download for `platform_key` ("linux-x86_64"): the
// top-level `url` and `signature`, or the entry of `platforms`. Any body that does not fit
// is an error.
Result<std::optional<Release>, std::string> parse_release_manifest(std::string_view body,
                                                                   std::string_view current_version,
                                                                   std::string_view platform_key);

}  // namespace tq
