// --request-timeout-ms: caps the real time limits the agent gives libcurl, so a test of
// answers slower than the limit waits a fraction of a second instead of the agent's 15 s.
// The agent's configuration is fixed at build time (AppConfig carries no time limit), so
// the cap sits at the library boundary: tq-sim's own curl_easy_setopt takes precedence
// over libcurl's for the statically linked core, and hands every option on unchanged
// except the two time limits.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>

#include <curl/curl.h>

#include "request_time_limit.h"

namespace tq::sim {
namespace {
std::atomic<long> g_cap_ms{0};
}
void cap_request_time_limit(long ms) { g_cap_ms.store(ms); }
}  // namespace tq::sim

extern "C" CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  using Real = CURLcode (*)(CURL*, CURLoption, ...);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
  if (!real) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // The option's number says its argument's type (curl.h: CURLOPTTYPE_*).
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    const long cap = tq::sim::g_cap_ms.load();
    if (cap > 0 && (option == CURLOPT_TIMEOUT_MS || option == CURLOPT_CONNECTTIMEOUT_MS)) {
      v = v > 0 ? std::min(v, cap) : cap;
    }
    rc = real(handle, option, v);
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = real(handle, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(handle, option, va_arg(ap, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(handle, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}
