#include "body_fields.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "util/rfc3339.h"

namespace tq::dev {

namespace {
[[noreturn]] void bad_field(const char* key, const char* what) {
  refuse(422, "invalid_request", fmt::format("\"{}\" must be {}.", key, what));
}
const ojson* field(const ojson& body, const char* key) {
  if (!body.is_object()) refuse(400, "invalid_request", "The body must be a JSON object.");
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}
}  // namespace

std::string req_string(const ojson& body, const char* key) {
  const ojson* v = field(body, key);
  if (!v || !v->is_string()) bad_field(key, "a string");
  return v->get<std::string>();
}

std::optional<std::string> opt_string(const ojson& body, const char* key) {
  const ojson* v = field(body, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) bad_field(key, "a string or null");
  return v->get<std::string>();
}

bool req_bool(const ojson& body, const char* key) {
  const ojson* v = field(body, key);
  if (!v || !v->is_boolean()) bad_field(key, "true or false");
  return v->get<bool>();
}

int64_t req_int(const ojson& body, const char* key, int64_t min, int64_t max) {
  const ojson* v = field(body, key);
  if (!v || !v->is_number_integer()) bad_field(key, "an integer");
  int64_t n = 0;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) bad_field(key, "in range");
    n = static_cast<int64_t>(u);
  } else {
    n = v->get<int64_t>();
  }
  if (n < min || n > max) {
    refuse(422, "invalid_request", fmt::format("\"{}\" must be from {} to {}.", key, min, max));
  }
  return n;
}

int64_t parse_time_or_refuse(const std::string& text, const char* key) {
  auto t = parse_rfc3339(text);
  if (!t) bad_field(key, "an RFC 3339 time");
  return to_unix_ms(*t);
}

int64_t req_time(const ojson& body, const char* key) {
  return parse_time_or_refuse(req_string(body, key), key);
}

std::string wire_time(int64_t ms) { return format_rfc3339_ms(ms); }

std::string http_date(int64_t ms) {
  using namespace std::chrono;
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds t = floor<seconds>(sys_time<milliseconds>(milliseconds(ms)));
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(t - day);
  const weekday wd(day);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()),
                     kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace tq::dev
