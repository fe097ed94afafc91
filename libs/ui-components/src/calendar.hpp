#pragma once
// Date arithmetic for a month view (weeks start on Monday): the weekday a
// month begins on, month lengths, the month as weeks of seven cells, titles,
// date texts, year-month parsing and month stepping.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::calendar {

// Seven cells, Monday first; a cell holds a day number or nothing.
using Week = std::array<std::optional<std::uint32_t>, 7>;

bool is_leap(std::int32_t year);
// Column of the month's first day: 0 Monday … 6 Sunday. Months outside 1–12
// are taken modulo 12 (13 is January).
std::uint32_t first_weekday(std::int32_t year, std::uint32_t month);
// 28 to 31; a month outside 1–12 is taken modulo 12.
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month);
// Four to six weeks, none of them empty.
std::vector<Week> month_weeks(std::int32_t year, std::uint32_t month);
// "january 2026"; a month outside 1–12 names no month ("? 2026").
std::string month_title(std::int32_t year, std::uint32_t month);
// "2026-03-07"; the year padded to four characters, a minus sign included.
std::string format_date(std::int32_t year, std::uint32_t month, std::uint32_t day);
// The first seven characters as "YYYY?MM"; anything after them is ignored.
std::optional<std::pair<std::int32_t, std::uint32_t>> parse_year_month(std::string_view text);
std::pair<std::int32_t, std::uint32_t> shift_month(std::int32_t year, std::uint32_t month, std::int64_t delta);

}  // namespace ui::calendar
