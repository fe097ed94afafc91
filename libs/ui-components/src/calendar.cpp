/*
 * Computes everything a month grid needs on plain integers, with no clock or time zone. A month
 * number is first reduced to an index from 0 to 11, which picks the weekday offset and the length;
 * the grid builder then starts at the first day's column and deals out the days week by week.
 * Parsing and stepping both produce the year and month pair that the other functions take. Nothing
 * here keeps state between calls.
 */
#include "ui-components/calendar.hpp"

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/utf8.hpp"

namespace ui::calendar {

namespace {

// Weekday shift of each month, January first, for a year that is counted from March. January and
// February therefore only fit together with the previous year's number.
constexpr std::array<std::int64_t, 12> offsets{0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
constexpr std::array<std::uint32_t, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<std::string_view, 12> names{"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};

// 0 for January … 11 for December, for any month number.
std::uint32_t month_index(std::uint32_t month) { return (month + 11) % 12; }

// Digits only: the fields are at most four characters, so any value fits.
std::optional<std::int64_t> digits_of(std::string_view s) {
  const auto v = base::parse_digits(s);
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

}  // namespace

bool is_leap(std::int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Adds one weekday per year plus one per leap day, then the month's offset and 1 for the first
// day. March 2026 gives 2026 + 506 - 20 + 5 + 2 + 1 = 2520, remainder 0, which is Sunday and
// becomes column 6.
std::uint32_t first_weekday(std::int32_t year, std::uint32_t month) {
  const std::uint32_t m = month_index(month);
  // Widened before the subtraction, so the smallest year cannot overflow.
  const std::int64_t y = m < 2 ? static_cast<std::int64_t>(year) - 1 : year;
  const std::int64_t s = y + y / 4 - y / 100 + y / 400 + offsets[m] + 1;
  std::int64_t w = s % 7;
  // The remainder takes the sign of the sum, and a negative one would not be a valid column.
  if (w < 0) w += 7;
  // Turns Sunday as 0 into Monday as 0.
  return static_cast<std::uint32_t>((w + 6) % 7);
}

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) {
  const std::uint32_t m = month_index(month);
  return m == 1 && is_leap(year) ? 29 : lengths[m];
}

// March 2026 starts in column 6, so its 31 days need six weeks: 1 day, four full weeks, then 2
// days.
std::vector<Week> month_weeks(std::int32_t year, std::uint32_t month) {
  std::vector<Week> weeks;
  Week week{};
  std::uint32_t col = first_weekday(year, month);
  const std::uint32_t n = days_in_month(year, month);
  for (std::uint32_t day = 1; day <= n; ++day) {
    week[col] = day;
    if (col == 6) {
      weeks.push_back(week);
      week = Week{};
      col = 0;
    } else {
      ++col;
    }
  }
  // After a month that ends on a Sunday the pending week is blank and must not be added. February
  // 2027 starts on a Monday and fills exactly four weeks.
  for (const auto& cell : week) {
    if (cell) {
      weeks.push_back(week);
      break;
    }
  }
  return weeks;
}

std::string month_title(std::int32_t year, std::uint32_t month) {
  const std::string_view name = month >= 1 && month <= 12 ? names[month - 1] : std::string_view("?");
  return fmt::format("{} {}", name, year);
}

// Nothing is range checked here; month 13 is printed as 13.
std::string format_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::optional<std::pair<std::int32_t, std::uint32_t>> parse_year_month(std::string_view text) {
  // The cuts below are at byte offsets, so each must fall between characters. The separator at
  // byte 4 can be any single byte.
  if (text.size() < 7 || !base::utf8::is_boundary(text, 4) || !base::utf8::is_boundary(text, 5) || !base::utf8::is_boundary(text, 7)) return std::nullopt;
  const std::string_view y = text.substr(0, 4);
  std::optional<std::int64_t> year;
  // A sign uses up one of the four year characters: "-001" is year -1.
  if (y[0] == '+' || y[0] == '-') {
    year = digits_of(y.substr(1));
    if (year && y[0] == '-') *year = -*year;
  } else {
    year = digits_of(y);
  }
  const std::string_view m = text.substr(5, 2);
  const auto month = m[0] == '+' ? digits_of(m.substr(1)) : digits_of(m);
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  return std::pair{static_cast<std::int32_t>(*year), static_cast<std::uint32_t>(*month)};
}

// Counts months from January of year 0, so a step can cross any number of years. January 2026 with
// delta -1 is 24311, which is year 2025, remainder 11: December.
std::pair<std::int32_t, std::uint32_t> shift_month(std::int32_t year, std::uint32_t month, std::int64_t delta) {
  const std::int64_t t = static_cast<std::int64_t>(year) * 12 + (static_cast<std::int64_t>(month) - 1) + delta;
  std::int64_t y = t / 12;
  std::int64_t r = t % 12;
  // Division rounds toward zero, so a negative count needs flooring: -1 gives year 0, remainder
  // -1, corrected to December of year -1.
  if (r < 0) {
    r += 12;
    y -= 1;
  }
  return {static_cast<std::int32_t>(y), static_cast<std::uint32_t>(r + 1)};
}

}  // namespace ui::calendar
