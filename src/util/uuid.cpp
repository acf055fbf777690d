#include "util/uuid.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <sodium.h>

namespace tq {

std::string new_uuid_v4() {
  // Straight from the operating system's random source every time: a key must not be
  // predictable from earlier ones, nor repeat across threads or processes.
  static std::once_flag init;
  std::call_once(init, [] {
    if (sodium_init() < 0) std::abort();  // no random source at all: nothing safe to hand out
  });
  std::array<uint8_t, 16> b{};
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}"
      "{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
      b[15]);
}

}  // namespace tq
