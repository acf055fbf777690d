#pragma once
// Baseline JPEG (JFIF) encoding with libjpeg-turbo: three components without chroma
// subsampling, the standard Huffman tables, and the Annex K quantisation tables scaled
// for the quality (at 60: each entry * 80 %, rounded, within 1..255).

#include <optional>

#include "capture/capture_error.h"
#include "platform/screen_source.h"

namespace tq {

inline constexpr int kJpegQuality = 60;
// The output buffer is reserved at this size up front; a typical shot fits.
inline constexpr std::size_t kJpegReserveBytes = 200 * 1024;

// The alpha channel is dropped. Nothing when the image is empty or the encoder fails.
std::optional<JpegBytes> encode_jpeg(const ScreenImage& image, int quality = kJpegQuality);

}  // namespace tq
