// Any text through the lyric, cue and editor parsers: never a crash, and the
// produced lists keep their order, caps and text bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/align.hpp"
#include "state/music.hpp"
#include "state/text.hpp"

namespace {

// Unlike assert, this also stops builds with NDEBUG, and the fuzzer records the abort as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace sm = state::music;

  const auto lines = sm::build_lyric_lines(input);
  check(lines.size() <= sm::kMaxLyricLines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Cutting the text to the cap must not shorten it, which proves that it is within the limit.
    check(state::text::first_chars(lines[i].text, sm::kMaxLyricChars).size() == lines[i].text.size());
    if (i > 0) check(lines[i - 1].time_ms <= lines[i].time_ms);
    const auto at = sm::timed_index_at(lines, lines[i].time_ms);
    // Lines can share a time, so the lookup may return a later index than i, but its time has to
    // be the same.
    check(at && lines[*at].time_ms == lines[i].time_ms && *at >= i);
    const float p = sm::line_progress(lines, i, lines[i].time_ms + 1);
    // A NaN fails both comparisons, so it is caught as well.
    check(p >= 0.0f && p <= 1.0f);
  }

  const auto cues = sm::parse_timed_text(input);
  check(cues.size() <= sm::kMaxCues);
  for (std::size_t i = 0; i < cues.size(); ++i) {
    check(!cues[i].text.empty() && cues[i].start_ms < cues[i].end_ms);
    if (i > 0) check(cues[i - 1].start_ms <= cues[i].start_ms);
  }

  // Without a table each word is written with its line's time. Reading that back must succeed for
  // any input, as the counts match and equal times are in order.
  const auto texts = state::align::format_line_times(lines, nullptr);
  const auto back = state::align::parse_word_time_fields(texts, lines);
  check(back.has_value() && back->size() == lines.size());
  (void)state::align::parse_line_times(input, 0);
  (void)state::align::normalize(input);
  return 0;
}
