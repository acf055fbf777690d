// The Date header of every answer: a time or nothing, and the server clock the agent
// derives from it (the offset, the screenshot window start) stays a valid time.
#include "fuzz_check.h"
#include "api/http_date.h"
#include "util/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto date_ms = tq::parse_http_date_ms(tq::fuzz::text(data, size));
  if (!date_ms) return 0;
  TQ_FUZZ_CHECK(*date_ms % 1000 == 0);
  const int64_t now_ms = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
  const tq::WallTime sent = tq::from_unix_ms(now_ms);
  const int64_t offset = tq::clock_offset_ms(*date_ms, sent, sent + tq::Millis(250));
  const int64_t server_now = now_ms + offset;
  TQ_FUZZ_CHECK(server_now == *date_ms + 375);
  (void)tq::format_rfc3339_seconds_z(tq::from_unix_ms(server_now));
  return 0;
}
