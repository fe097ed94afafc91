/*
 * Checks the calendar helpers against fixed dates: first weekday, month length, week rows, titles,
 * date text, parsing and month shifts. Weekdays count from Monday as 0, and a week is seven
 * optional day numbers that are empty outside the month.
 */
#include <gtest/gtest.h>

#include "ui-components/calendar.hpp"

namespace calendar_test {

namespace {

namespace cal = ui::calendar;
using Week = cal::Week;
// Stands for an empty day, so the expected weeks below read like a printed calendar.
constexpr std::nullopt_t _ = std::nullopt;

TEST(Calendar, FirstWeekdayAndMonthLengths) {
  struct Case {
    int year;
    unsigned month, weekday, days;
  } cases[] = {
      {2024, 2, 3, 29},  // Thursday, leap year
      {2021, 2, 0, 28},  // Monday
      {2026, 3, 6, 31},  // Sunday
      {1900, 2, 3, 28},  // divisible by 100, not by 400
      {2000, 2, 1, 29},  // divisible by 400
      {2026, 1, 3, 31},  // January uses the previous year in the formula
      {1970, 1, 3, 31},
      {2026, 12, 1, 31},
      {2026, 4, 2, 30},
      {-1, 1, 5, 31},    // the divisions of the formula truncate toward zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cal::first_weekday(c.year, c.month), c.weekday) << c.year << "-" << c.month;
    EXPECT_EQ(cal::days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

TEST(Calendar, MonthsAsWeeks) {
  // The row count follows from leading blanks plus days. February 2024 needs 3 + 29 = 32 cells, so
  // five weeks; February 2021 fills exactly four; March 2026 needs 6 + 31 = 37, so six.
  const auto feb24 = cal::month_weeks(2024, 2);
  ASSERT_EQ(feb24.size(), 5u);
  EXPECT_EQ(feb24[0], (Week{_, _, _, 1u, 2u, 3u, 4u}));
  EXPECT_EQ(feb24[4], (Week{26u, 27u, 28u, 29u, _, _, _}));
  const auto feb21 = cal::month_weeks(2021, 2);
  ASSERT_EQ(feb21.size(), 4u);
  EXPECT_EQ(feb21[0], (Week{1u, 2u, 3u, 4u, 5u, 6u, 7u}));
  EXPECT_EQ(feb21[3], (Week{22u, 23u, 24u, 25u, 26u, 27u, 28u}));
  const auto mar26 = cal::month_weeks(2026, 3);
  ASSERT_EQ(mar26.size(), 6u);
  EXPECT_EQ(mar26[0], (Week{_, _, _, _, _, _, 1u}));
  EXPECT_EQ(mar26[5], (Week{30u, 31u, _, _, _, _, _}));
}

TEST(Calendar, TitlesAndDates) {
  EXPECT_EQ(cal::month_title(2026, 1), "january 2026");
  EXPECT_EQ(cal::month_title(-44, 3), "march -44");
  EXPECT_EQ(cal::format_date(2026, 3, 7), "2026-03-07");
  // The minus sign counts towards the four places of the year, while a longer year is not cut.
  EXPECT_EQ(cal::format_date(-5, 12, 31), "-005-12-31");
  EXPECT_EQ(cal::format_date(12345, 1, 1), "12345-01-01");
}

TEST(Calendar, ParseYearMonth) {
  using P = std::optional<std::pair<std::int32_t, std::uint32_t>>;
  struct Case {
    const char* text;
    P want;
  } cases[] = {
      {"2026-05", P{{2026, 5}}},    {"2026-05-17", P{{2026, 5}}}, {"2026/05", P{{2026, 5}}},
      {"2026-5", std::nullopt},     {"2026-13", std::nullopt},    {"2026-00", std::nullopt},
      {"-044-03", P{{-44, 3}}},     {"+999-+7", P{{999, 7}}},     {"20a6-05", std::nullopt},
      {"2026-5x", std::nullopt},    {"2026é05", std::nullopt},    // the cut after byte 5 falls inside é
      {"", std::nullopt},           {"2026-1é", std::nullopt},    {"2026-12é", P{{2026, 12}}},
  };
  // The cases fix a year of four bytes and a month of two, either of which may carry a sign. Text
  // after the month is ignored, but a cut inside a multi-byte character gives no result.
  for (const auto& c : cases) EXPECT_EQ(cal::parse_year_month(c.text), c.want) << c.text;
}

TEST(Calendar, ShiftMonth) {
  using P = std::pair<std::int32_t, std::uint32_t>;
  EXPECT_EQ(cal::shift_month(2026, 12, 1), (P{2027, 1}));
  EXPECT_EQ(cal::shift_month(2026, 1, -1), (P{2025, 12}));
  // 24 of the 27 months lead back to March 2024, and the other three cross into December 2023.
  EXPECT_EQ(cal::shift_month(2026, 3, -27), (P{2023, 12}));
  EXPECT_EQ(cal::shift_month(2026, 3, 0), (P{2026, 3}));
  // Stepping back from year 0 needs division that rounds down; truncation toward zero would stay
  // in year 0.
  EXPECT_EQ(cal::shift_month(0, 1, -1), (P{-1, 12}));
  EXPECT_EQ(cal::shift_month(2026, 6, 240), (P{2046, 6}));
}

}  // namespace

}  // namespace calendar_test
