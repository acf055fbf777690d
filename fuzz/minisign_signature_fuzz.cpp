// A release's signature file, as text or Base64.
#include "fuzz_check.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tq::parse_minisign_signature(tq::fuzz::text(data, size));
  return 0;
}
