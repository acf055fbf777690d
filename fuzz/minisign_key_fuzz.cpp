// The update public key: the Base64 of the key file, or its key line alone.
#include "fuzz_check.h"
#include "updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)tq::parse_minisign_public_key(tq::fuzz::text(data, size));
  return 0;
}
