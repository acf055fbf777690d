// RFC 3339 times from the server (entry starts, release dates): a time or nothing, and
// the agent's own forms of a time read back as the same instant.
#include "fuzz_check.h"
#include "util/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tq::fuzz::text(data, size);
  const auto t = tq::parse_rfc3339(text);
  if (!t) return 0;
  const int64_t ms = tq::to_unix_ms(*t);
  TQ_FUZZ_CHECK(tq::parse_rfc3339_ms(text, 0) == ms);
  TQ_FUZZ_CHECK(tq::parse_rfc3339(tq::format_rfc3339(*t)) == t);
  TQ_FUZZ_CHECK(tq::parse_rfc3339(tq::format_rfc3339_ms(ms)) == tq::from_unix_ms(ms));
  TQ_FUZZ_CHECK(tq::parse_rfc3339(tq::format_rfc3339_seconds_z(*t)) ==
                std::chrono::floor<std::chrono::seconds>(*t));
  return 0;
}
