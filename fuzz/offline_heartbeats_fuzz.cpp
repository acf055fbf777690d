// offline_heartbeats.json as read at start-up: a buffer or nothing, and a buffer the
// agent writes back reads as the same buffer.
#include "fuzz_check.h"
#include "tracker/offline_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto buffer = tq::parse_offline_buffer(tq::fuzz::text(data, size));
  if (!buffer) return 0;
  const auto again = tq::parse_offline_buffer(tq::serialize_offline_buffer(*buffer));
  TQ_FUZZ_CHECK(again && *again == *buffer);
  return 0;
}
