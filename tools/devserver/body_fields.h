#pragma once
// Reading request bodies. A field that is missing or of the wrong type ends the call
// with a 422 answer: the helpers throw Refusal, which DevService::handle turns into the
// reply. Refusal never leaves the service.

#include <cstdint>
#include <optional>
#include <string>

#include "dev_types.h"

namespace tq::dev {

struct Refusal {
  Reply reply;
};

[[noreturn]] inline void refuse(int status, std::string code, std::string message) {
  throw Refusal{Reply::error(status, std::move(code), std::move(message))};
}

std::string req_string(const ojson& body, const char* key);
std::optional<std::string> opt_string(const ojson& body, const char* key);
bool req_bool(const ojson& body, const char* key);
int64_t req_int(const ojson& body, const char* key, int64_t min, int64_t max);
// An RFC 3339 time, as milliseconds since the epoch.
int64_t req_time(const ojson& body, const char* key);
int64_t parse_time_or_refuse(const std::string& text, const char* key);

// Formats for answers: RFC 3339 UTC with milliseconds when needed.
std::string wire_time(int64_t ms);
// The value of a Date header (IMF-fixdate, always GMT).
std::string http_date(int64_t ms);

}  // namespace tq::dev
