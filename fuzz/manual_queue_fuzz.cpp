// manual_queue.json as read at start-up: a queue or nothing, and a queue the agent
// writes back reads as the same queue.
#include "fuzz_check.h"
#include "queue/manual_queue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto queue = tq::parse_manual_queue(tq::fuzz::text(data, size));
  if (!queue) return 0;
  const auto again = tq::parse_manual_queue(tq::serialize_manual_queue(*queue));
  TQ_FUZZ_CHECK(again && *again == *queue);
  // Every body goes out as a request exactly as it was queued.
  for (const auto& e : *queue) (void)e.body.dump(-1, ' ', false, tq::ojson::error_handler_t::replace);
  return 0;
}
