#pragma once
// A property the fuzz targets hold the parsers to: a failure aborts, so libFuzzer keeps
// the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define TQ_FUZZ_CHECK(cond)                                                            \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace tq::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tq::fuzz
