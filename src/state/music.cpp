/*
 * Turns timed lyrics and subtitle text into lists ordered by start time, and finds where a
 * playback position falls in the lyric list. Text is split into lines, stamps are read into
 * milliseconds, and an entry whose stamp does not parse is passed over while the rest goes on.
 * Both builders cap their output and sort it as the last step. timed_index_at needs that order for
 * its binary search, and the index it returns suits line_progress.
 */
#include "state/music.hpp"

#include <algorithm>
#include <limits>

#include "base/numeric.hpp"
#include "state/text.hpp"

namespace state::music {
namespace {

// True for empty text as well, so a caller that needs a digit tests for that itself.
bool all_digits(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional sign and at least one digit, nothing else.
std::optional<std::int64_t> read_i64(std::string_view s) noexcept {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto magnitude = base::parse_digits(s);
  if (!magnitude) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive one. That last value is returned as
    // a constant because its magnitude does not fit in int64 and cannot be negated after a cast.
    if (*magnitude > max + 1) return std::nullopt;
    return *magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// Word tags of a line: valid tags become words, everything else stays text.
void read_word_tags(std::string_view rest, std::string& display, std::vector<LyricWord>& words) {
  // Each turn moves past one tag: "<0:01>Hi <0:02>you" displays "Hi you" and yields "Hi " at 1000
  // and "you" at 2000.
  while (true) {
    const std::size_t lt = rest.find('<');
    if (lt == std::string_view::npos) {
      display += rest;
      return;
    }
    display += rest.substr(0, lt);
    const std::size_t gt = rest.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      display += rest.substr(lt);
      return;
    }
    const std::string_view inside = rest.substr(lt + 1, gt - lt - 1);
    const auto time = parse_lrc_time(inside);
    if (!time) {
      // A tag that holds no time, such as "<b>", is shown with its brackets, and the text after it
      // belongs to no word.
      display += rest.substr(lt, gt - lt + 1);
      rest.remove_prefix(gt + 1);
      continue;
    }
    std::string_view after = rest.substr(gt + 1);
    const std::size_t next = after.find('<');
    const std::string_view word = next == std::string_view::npos ? after : after.substr(0, next);
    // Blank text after a tag makes no word, but its spaces still reach the display text.
    if (!text::is_blank(word)) words.push_back(LyricWord{std::string(word), *time});
    display += word;
    rest = next == std::string_view::npos ? std::string_view{} : after.substr(next);
  }
}

}  // namespace

// "1:02.5" gives 60000 + 2000 + 500 = 62500. Seconds may exceed 59, so "0:75" gives 75000.
std::optional<std::uint64_t> parse_lrc_time(std::string_view inside) {
  const std::size_t colon = inside.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view minutes_text = inside.substr(0, colon);
  std::string_view seconds_text = inside.substr(colon + 1);
  // The default lets a stamp without a dot pass the digit check below, while "1:02." leaves an
  // empty fraction and is rejected.
  std::string_view fraction_text = "0";
  if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
    fraction_text = seconds_text.substr(dot + 1);
    seconds_text = seconds_text.substr(0, dot);
  }
  const auto minutes = base::parse_digits(minutes_text);
  const auto seconds = base::parse_digits(seconds_text);
  if (!minutes || !seconds || fraction_text.empty() || !all_digits(fraction_text)) return std::nullopt;
  // Only the first three fraction digits carry milliseconds; later ones are finer than that.
  std::uint64_t fraction_ms = 0;
  const std::string_view head = fraction_text.substr(0, 3);
  for (char c : head) fraction_ms = fraction_ms * 10 + static_cast<std::uint64_t>(c - '0');
  // Pads short fractions to milliseconds: "5" becomes 500 and "05" becomes 50.
  for (std::size_t i = head.size(); i < 3; ++i) fraction_ms *= 10;

  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  // Each limit is tested by division or subtraction before the arithmetic, so the unsigned results
  // cannot wrap.
  if (*minutes > max / 60000) return std::nullopt;
  const std::uint64_t minutes_ms = *minutes * 60000;
  if (*seconds > (max - minutes_ms) / 1000) return std::nullopt;
  const std::uint64_t whole_ms = minutes_ms + *seconds * 1000;
  if (fraction_ms > max - whole_ms) return std::nullopt;
  return whole_ms + fraction_ms;
}

std::vector<LyricLine> build_lyric_lines(std::string_view synced) {
  std::vector<LyricLine> out;
  const auto source_lines = text::split_lines(synced);
  const std::size_t count = std::min(source_lines.size(), kMaxLyricSourceLines);
  for (std::size_t li = 0; li < count && out.size() < kMaxLyricLines; ++li) {
    std::string_view line = text::trim(source_lines[li]);
    if (line.empty() || line.front() != '[') continue;

    std::vector<std::uint64_t> times;
    std::string_view rest = line;
    while (true) {
      const std::size_t close = rest.find(']');
      // rest starts with '[' on each turn, so the stamp lies between index 1 and the closing
      // bracket.
      const auto time = close == std::string_view::npos ? std::nullopt : parse_lrc_time(rest.substr(1, close - 1));
      if (!time) break;  // the text starts at this bracket
      times.push_back(*time);
      rest = text::trim_start(rest.substr(close + 1));
      if (rest.empty() || rest.front() != '[') break;
    }
    // Drops lines whose first bracket is no time, such as "[ar:Name]".
    if (times.empty()) continue;

    std::string display;
    std::vector<LyricWord> words;
    if (rest.find('<') == std::string_view::npos) {
      display = std::string(rest);
    } else {
      read_word_tags(rest, display, words);
    }
    // The limit counts characters, not bytes. Only the display text is cut; the words keep theirs.
    display.resize(text::first_chars(display, kMaxLyricChars).size());

    // "[0:10][0:50]la" becomes two lines with equal text and words, at 10000 and 50000.
    for (std::uint64_t t : times) {
      out.push_back(LyricLine{display, words, t});
      if (out.size() >= kMaxLyricLines) break;
    }
  }
  // Repeated stamps are appended next to each other, so the list can be out of order until here.
  sort_lines_by_start(out);
  return out;
}

Lyrics lyrics_from_reply(const TrackLyrics& reply) {
  return Lyrics{build_lyric_lines(reply.synced), reply.plain, reply.instrumental};
}

// "01:02:03.456" gives 3600000 + 123000 + 456 = 3723456. Hours may be left out, and bytes after
// the third fraction digit are ignored.
std::optional<std::int64_t> parse_cue_time(std::string_view stamp) {
  const std::size_t dot = stamp.find('.');
  if (dot == std::string_view::npos || stamp.size() - dot - 1 < 3) return std::nullopt;
  // The third byte after the dot must end a character.
  if (stamp.size() > dot + 4 && base::utf8::is_continuation(stamp[dot + 4])) return std::nullopt;
  const auto millis = read_i64(stamp.substr(dot + 1, 3));
  if (!millis) return std::nullopt;

  std::vector<std::int64_t> fields;
  std::string_view head = stamp.substr(0, dot);
  while (true) {
    const std::size_t colon = head.find(':');
    const auto field = read_i64(head.substr(0, colon));
    // A fourth field is refused before it is stored, so fields holds at most three.
    if (!field || fields.size() == 3) return std::nullopt;
    fields.push_back(*field);
    if (colon == std::string_view::npos) break;
    head.remove_prefix(colon + 1);
  }
  if (fields.size() < 2) return std::nullopt;
  const std::int64_t hours = fields.size() == 3 ? fields[0] : 0;
  const std::int64_t minutes = fields[fields.size() - 2];
  const std::int64_t seconds = fields.back();
  if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return std::nullopt;
  // Hours are unbounded: a value that does not fit is no time.
  std::int64_t total = 0;
  if (__builtin_mul_overflow(hours, std::int64_t{3600000}, &total) ||
      __builtin_add_overflow(total, (minutes * 60 + seconds) * 1000, &total) ||
      __builtin_add_overflow(total, *millis, &total)) {
    return std::nullopt;
  }
  return total;
}

std::vector<SubtitleCue> parse_timed_text(std::string_view input) {
  std::vector<SubtitleCue> out;
  const auto lines = text::split_lines(input);
  std::size_t i = 0;
  while (i < lines.size() && out.size() < kMaxCues) {
    const std::string_view line = lines[i++];
    const std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) continue;
    // Only the first word after the arrow is the end time; settings that follow it are ignored.
    const auto after = text::split_whitespace(line.substr(arrow + 3));
    if (after.empty()) continue;
    const auto start = parse_cue_time(text::trim(line.substr(0, arrow)));
    const auto end = parse_cue_time(after.front());
    // Only the arrow line has been consumed here, so the lines after a bad stamp are searched for
    // the next arrow.
    if (!start || !end) continue;

    std::string joined;
    for (std::size_t taken = 0; taken < kMaxCueTextLines && i < lines.size(); ++taken) {
      const std::string_view cue_line = lines[i++];
      if (text::is_blank(cue_line)) break;
      if (taken > 0) joined += '\n';
      std::string_view rest = cue_line;
      // Drops tags and keeps the text around them: "<i>Hi</i>" gives "Hi". An unclosed '<' drops
      // the rest of its line.
      while (!rest.empty()) {
        const std::size_t lt = rest.find('<');
        joined += rest.substr(0, lt);
        if (lt == std::string_view::npos) break;
        const std::size_t gt = rest.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        rest.remove_prefix(gt + 1);
      }
    }
    const std::string_view cue_text = text::trim(joined);
    // Enforces what SubtitleCue promises: text that is not empty and an end after the start.
    if (!cue_text.empty() && *start < *end) out.push_back(SubtitleCue{std::string(cue_text), *start, *end});
  }
  sort_cues_by_start(out);
  return out;
}

// Needs lines sorted by start. With starts 1000, 1000 and 3000, position 1000 gives index 1, the
// later of the equals; a position before the first start gives nothing.
std::optional<std::size_t> timed_index_at(const std::vector<LyricLine>& lines, std::uint64_t position_ms) {
  const auto it = std::upper_bound(lines.begin(), lines.end(), position_ms,
                                   [](std::uint64_t p, const LyricLine& l) { return p < l.time_ms; });
  const auto k = static_cast<std::size_t>(it - lines.begin());
  if (k == 0) return std::nullopt;
  return k - 1;
}

float line_progress(const std::vector<LyricLine>& lines, std::size_t index, std::uint64_t position_ms) {
  const std::uint64_t s = lines[index].time_ms;
  // The last line, or one whose successor starts no later, counts as complete. This also keeps n -
  // s from being zero or wrapping.
  if (index + 1 >= lines.size() || lines[index + 1].time_ms <= s) return 1.0f;
  const std::uint64_t n = lines[index + 1].time_ms;
  const float done = position_ms > s ? static_cast<float>(position_ms - s) : 0.0f;
  return std::min(1.0f, done / static_cast<float>(n - s));
}

}  // namespace state::music

namespace state {

// Stability keeps lines with equal starts in source order, which decides the one timed_index_at
// picks.
void sort_lines_by_start(std::vector<music::LyricLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.time_ms < b.time_ms; });
}
void sort_cues_by_start(std::vector<music::SubtitleCue>& cues) {
  std::stable_sort(cues.begin(), cues.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
}

}  // namespace state
