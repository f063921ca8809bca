/*
 * Reads the monotonic and the calendar clock, and converts whole-second UTC dates to and from one
 * fixed text form. The parser checks the layout first, then the digits, then the field ranges, so
 * a date is built only from text that passed all three.
 */
#include "platform/system/Clock.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace qf {

double hostTimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Date currentDate() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string formatIsoDate(Date date) {
  using namespace std::chrono;
  // Flooring to days splits the date into a calendar day and a time of day that is never negative,
  // even before 1970.
  const auto day = floor<days>(date);
  const year_month_day ymd{day};
  const hh_mm_ss time{date - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

std::optional<Date> parseIsoDate(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  // The size check above keeps every index inside the text. "2026" builds up as 2, 20, 202, 2026.
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
       s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // `ok()` refuses days the month lacks, such as 30 February; a leap second written as :60 is
  // refused too.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace qf
