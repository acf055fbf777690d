#include "api/http_date.h"

#include <array>
#include <cctype>
#include <string>

#include "util/rfc3339.h"

namespace tq {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"thu", "fri", "sat", "sun", "mon", "tue", "wed"};

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kLen[m - 1];
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool at_end() const { return i_ == s_.size(); }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // A run of digits of length in [min, max].
  std::optional<int> digits(size_t min, size_t max, size_t* count = nullptr) {
    size_t n = 0;
    int v = 0;
    while (i_ < s_.size() && n < max && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      v = v * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n < min || (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))))
      return std::nullopt;
    if (count) *count = n;
    return v;
  }
  std::string word() {
    std::string w;
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_])))
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_++]))));
    return w;
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Zone offset in minutes east of UTC.
std::optional<int> zone_minutes(Scanner& sc) {
  const char sign = sc.peek();
  if (sign == '+' || sign == '-') {
    sc.eat(sign);
    auto hhmm = sc.digits(4, 4);
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    const int minutes = (*hhmm / 100) * 60 + *hhmm % 100;
    return sign == '-' ? -minutes : minutes;
  }
  const std::string name = sc.word();
  if (name == "gmt" || name == "ut" || name == "utc" || name == "z") return 0;
  if (name == "edt") return -4 * 60;
  if (name == "est" || name == "cdt") return -5 * 60;
  if (name == "cst" || name == "mdt") return -6 * 60;
  if (name == "mst" || name == "pdt") return -7 * 60;
  if (name == "pst") return -8 * 60;
  // Military zones carry no reliable meaning; RFC 2822 reads them as -0000.
  if (name.size() == 1 && name != "j") return 0;
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> parse_http_date_ms(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
  }
  Scanner sc(text);
  sc.skip_space();
  std::optional<size_t> weekday;
  if (std::isalpha(static_cast<unsigned char>(sc.peek()))) {
    const std::string day = sc.word();
    for (size_t i = 0; i < kDays.size(); ++i)
      if (day == kDays[i]) weekday = i;
    if (!weekday) return std::nullopt;
    sc.skip_space();
    if (!sc.eat(',')) return std::nullopt;
    sc.skip_space();
  }
  const auto day = sc.digits(1, 2);
  if (!day) return std::nullopt;
  sc.skip_space();
  const std::string month_name = sc.word();
  unsigned month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (month_name == kMonths[i]) month = static_cast<unsigned>(i + 1);
  if (month == 0) return std::nullopt;
  sc.skip_space();
  size_t year_digits = 0;
  auto year = sc.digits(2, 4, &year_digits);
  if (!year) return std::nullopt;
  if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;
  else if (year_digits == 3) *year += 1900;
  sc.skip_space();
  const auto hour = sc.digits(2, 2);
  if (!hour || !sc.eat(':')) return std::nullopt;
  const auto minute = sc.digits(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (sc.eat(':')) {
    auto s = sc.digits(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  sc.skip_space();
  const auto zone = zone_minutes(sc);
  if (!zone) return std::nullopt;
  sc.skip_space();
  if (!sc.at_end()) return std::nullopt;

  if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(*year, month) || *hour > 23 ||
      *minute > 59 || second > 60)
    return std::nullopt;
  const int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
  if (weekday && static_cast<size_t>(((days % 7) + 7) % 7) != *weekday) return std::nullopt;
  const int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + second - int64_t(*zone) * 60;
  // The agent's server clock is a WallTime: a date it cannot hold would overflow it.
  const std::chrono::sys_seconds at{std::chrono::seconds(secs)};
  if (at < kWallTimeFirstDay || at >= kWallTimeEndDay) return std::nullopt;
  return secs * 1000;
}

int64_t clock_offset_ms(int64_t date_ms, WallTime sent, WallTime received) {
  const WallTime midpoint = sent + (received - sent) / 2;
  return (date_ms + 500) - to_unix_ms(midpoint);
}

}  // namespace tq
