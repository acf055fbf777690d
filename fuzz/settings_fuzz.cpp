// settings.json as read at start-up: any bytes give a record, and what the agent writes
// back for it reads as the same record.
#include "fuzz_check.h"
#include "state/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tq::Settings s = tq::parse_settings(tq::fuzz::text(data, size));
  TQ_FUZZ_CHECK(tq::parse_settings(tq::serialize_settings(s)) == s);
  return 0;
}
