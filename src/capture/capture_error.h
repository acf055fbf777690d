#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace tq {

// Why a screenshot could not be taken.
enum class CaptureError {
  kPermissionMissing,  // the screen-recording permission is not granted
  kFailed,             // anything else; the detailed cause is not kept
};

std::string_view capture_error_text(CaptureError e);

using JpegBytes = std::vector<uint8_t>;

}  // namespace tq
