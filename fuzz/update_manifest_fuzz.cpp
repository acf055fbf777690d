// The update endpoint's answer: a release, no update, or an error; a release's signature
// goes through the signature parser as the updater does.
#include "fuzz_check.h"
#include "updater/minisign.h"
#include "updater/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto release = tq::parse_release_manifest(tq::fuzz::text(data, size), "0.1.0", "linux-x86_64");
  if (!release || !*release) return 0;
  const tq::Release& r = **release;
  TQ_FUZZ_CHECK(!r.url.empty() && !r.signature.empty() && r.version != "0.1.0");
  (void)tq::parse_minisign_signature(r.signature);
  return 0;
}
