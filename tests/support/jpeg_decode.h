#pragma once
// Reads a JPEG back with libjpeg: its frame parameters, tables and RGB pixels.

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace tq::test {

struct DecodedJpeg {
  uint32_t width = 0, height = 0;
  int components = 0;
  bool jfif = false;
  bool progressive = false;
  bool arithmetic = false;
  bool baseline_marker = false;  // an SOF0 segment
  J_COLOR_SPACE colour_space = JCS_UNKNOWN;
  std::vector<std::pair<int, int>> sampling;       // (h, v) per component
  std::vector<int> quant_table_of;                 // per component
  std::vector<std::array<uint16_t, 64>> quant;     // natural order, per table slot 0..1
  std::array<std::array<uint8_t, 17>, 2> dc_bits{}, ac_bits{};
  std::vector<uint8_t> rgb;                        // width * height * 3
};

namespace detail {
struct JumpError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
[[noreturn]] inline void jump_out(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); }
inline bool run_decode(jpeg_decompress_struct& c, JumpError& e, const std::vector<uint8_t>& bytes, DecodedJpeg& d,
                       std::vector<uint8_t>& rgb) {
  c.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = jump_out;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  d.width = c.image_width;
  d.height = c.image_height;
  d.components = c.num_components;
  d.jfif = c.saw_JFIF_marker;
  d.progressive = c.progressive_mode;
  d.arithmetic = c.arith_code;
  d.colour_space = c.jpeg_color_space;
  for (int i = 0; i < c.num_components; ++i) {
    d.sampling.emplace_back(c.comp_info[i].h_samp_factor, c.comp_info[i].v_samp_factor);
    d.quant_table_of.push_back(c.comp_info[i].quant_tbl_no);
  }
  for (int t = 0; t < 2; ++t) {
    std::array<uint16_t, 64> q{};
    if (c.quant_tbl_ptrs[t])
      for (int i = 0; i < 64; ++i) q[i] = c.quant_tbl_ptrs[t]->quantval[i];
    d.quant.push_back(q);
    for (int i = 0; i < 17; ++i) {
      if (c.dc_huff_tbl_ptrs[t]) d.dc_bits[t][i] = c.dc_huff_tbl_ptrs[t]->bits[i];
      if (c.ac_huff_tbl_ptrs[t]) d.ac_bits[t][i] = c.ac_huff_tbl_ptrs[t]->bits[i];
    }
  }
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  rgb.resize(std::size_t(c.output_width) * c.output_height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = rgb.data() + std::size_t(c.output_scanline) * c.output_width * 3;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}
}  // namespace detail

inline std::optional<DecodedJpeg> decode_jpeg(const std::vector<uint8_t>& bytes) {
  DecodedJpeg d;
  jpeg_decompress_struct c{};
  detail::JumpError e{};
  if (!detail::run_decode(c, e, bytes, d, d.rgb)) return std::nullopt;
  // Walk the segments before the scan: the frame must be SOF0 (baseline).
  for (std::size_t i = 2; i + 3 < bytes.size() && bytes[i] == 0xFF;) {
    const uint8_t marker = bytes[i + 1];
    if (marker == 0xDA) break;
    if (marker == 0xC0) d.baseline_marker = true;
    i += 2 + ((std::size_t(bytes[i + 2]) << 8) | bytes[i + 3]);
  }
  return d;
}

}  // namespace tq::test
