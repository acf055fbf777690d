#include "util/rfc3339.h"

#include <fmt/format.h>

namespace tq {
namespace {

using namespace std::chrono;

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  int64_t nanos;
};

Civil to_civil(WallTime t) {
  const auto days = floor<std::chrono::days>(t);
  const year_month_day ymd(days);
  const hh_mm_ss hms(t - days);
  return Civil{static_cast<int>(ymd.year()),
               static_cast<unsigned>(ymd.month()),
               static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(hms.hours().count()),
               static_cast<unsigned>(hms.minutes().count()),
               static_cast<unsigned>(hms.seconds().count()),
               hms.subseconds().count()};
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339(WallTime t) {
  const Civil c = to_civil(t);
  std::string frac;
  if (c.nanos == 0) {
  } else if (c.nanos % 1'000'000 == 0) {
    frac = fmt::format(".{:03}", c.nanos / 1'000'000);
  } else if (c.nanos % 1'000 == 0) {
    frac = fmt::format(".{:06}", c.nanos / 1'000);
  } else {
    frac = fmt::format(".{:09}", c.nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, frac);
}

std::string format_rfc3339_ms(int64_t unix_ms) { return format_rfc3339(from_unix_ms(unix_ms)); }

std::string format_rfc3339_seconds_z(WallTime t) {
  const Civil c = to_civil(floor<seconds>(t));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::optional<WallTime> parse_rfc3339(std::string_view s) {
  size_t p = 0;
  int y, mo, d, h, mi, se;
  if (!digits(s, p, 4, y) || !expect(s, p, '-') || !digits(s, p, 2, mo) || !expect(s, p, '-') ||
      !digits(s, p, 2, d))
    return std::nullopt;
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
  ++p;
  if (!digits(s, p, 2, h) || !expect(s, p, ':') || !digits(s, p, 2, mi) || !expect(s, p, ':') ||
      !digits(s, p, 2, se))
    return std::nullopt;
  int64_t nanos = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    const size_t start = p;
    int64_t scale = 100'000'000;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      nanos += (s[p] - '0') * scale;
      scale /= 10;
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  if (p >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else if (s[p] == '+' || s[p] == '-') {
    const int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh, om;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;
  if (h > 23 || mi > 59 || se > 60) return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  const sys_seconds at = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - minutes(offset_minutes);
  if (at < kWallTimeFirstDay || at >= kWallTimeEndDay) return std::nullopt;
  return WallTime(at) + Nanos(nanos);
}

int64_t parse_rfc3339_ms(std::string_view text, int64_t fallback_ms) {
  auto t = parse_rfc3339(text);
  return t ? to_unix_ms(*t) : fallback_ms;
}

}  // namespace tq
