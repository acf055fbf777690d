// offline_heartbeats.json as read at start-up: waiting entries (one object or the list
// form) or nothing, and what the agent writes back reads as the same entries.
#include "fuzz_check.h"
#include "tracker/offline_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = tq::fuzz::text(data, size);
  if (const auto buffer = tq::parse_offline_buffer(text)) {
    const auto again = tq::parse_offline_buffer(tq::serialize_offline_buffer(*buffer));
    TQ_FUZZ_CHECK(again && *again == *buffer);
  }
  const auto buffers = tq::parse_offline_buffers(text);
  if (!buffers || buffers->empty()) return 0;
  const auto again = tq::parse_offline_buffers(tq::serialize_offline_buffers(*buffers));
  TQ_FUZZ_CHECK(again && *again == *buffers);
  return 0;
}
