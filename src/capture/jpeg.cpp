#include "capture/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace tq {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return; jump back to
// the encoder instead of letting it exit the process.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void on_message(j_common_ptr) {}  // warnings go nowhere

// Writes straight into a growing byte vector.
struct Destination {
  jpeg_destination_mgr pub;
  JpegBytes* out;
};

bool grow(JpegBytes& out, std::size_t size) noexcept {
  try {
    out.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void init_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (!grow(*d->out, kJpegReserveBytes)) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const std::size_t used = d->out->size();
  if (!grow(*d->out, used * 2)) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  }
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Holds only trivially destructible locals, so that a jump out of libjpeg skips no
// destructor.
bool run_encoder(jpeg_compress_struct& cinfo, ErrorManager& err, Destination& dest, const ScreenImage& image,
                 int quality) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = init_destination;
  dest.pub.empty_output_buffer = empty_output_buffer;
  dest.pub.term_destination = term_destination;
  cinfo.dest = &dest.pub;

  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;  // the fourth byte (alpha) is ignored
  jpeg_set_defaults(&cinfo);            // YCbCr, JFIF header, standard Huffman tables
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = FALSE;
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(image.width) * 4;
  JSAMPROW rows[16];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION n = 0;
    for (; n < 16 && cinfo.next_scanline + n < cinfo.image_height; ++n)
      rows[n] = const_cast<JSAMPLE*>(image.pixels.data() + (cinfo.next_scanline + n) * stride);
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::optional<JpegBytes> encode_jpeg(const ScreenImage& image, int quality) {
  if (!image.valid() || image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
    return std::nullopt;
  JpegBytes out;
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  Destination dest{};
  dest.out = &out;
  if (!run_encoder(cinfo, err, dest, image, quality)) return std::nullopt;
  return out;
}

}  // namespace tq
