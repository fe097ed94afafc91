#pragma once
// Synced lyrics and timed-text cues turned into sorted lists that the player
// searches by playback position. Malformed input never fails: it is skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/records.hpp"

namespace state::music {

struct LyricWord {
  std::string text;  // untrimmed: usually ends in the space before the next word
  std::uint64_t time_ms = 0;
  friend bool operator==(const LyricWord&, const LyricWord&) = default;
};

struct LyricLine {
  std::string text;  // at most 500 characters
  std::vector<LyricWord> words;
  std::uint64_t time_ms = 0;
  friend bool operator==(const LyricLine&, const LyricLine&) = default;
};

struct Lyrics {
  std::vector<LyricLine> lines;
  std::string plain;
  bool instrumental = false;
  friend bool operator==(const Lyrics&, const Lyrics&) = default;
};

struct SubtitleCue {
  std::string text;  // never empty
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // always greater than start_ms
  friend bool operator==(const SubtitleCue&, const SubtitleCue&) = default;
};

inline constexpr std::size_t kMaxLyricSourceLines = 4000;
inline constexpr std::size_t kMaxLyricLines = 2000;
inline constexpr std::size_t kMaxLyricChars = 500;
inline constexpr std::size_t kMaxCues = 20000;
inline constexpr std::size_t kMaxCueTextLines = 8;

std::vector<LyricLine> build_lyric_lines(std::string_view synced);
// The lyrics the player keeps for a track; the record's word times are held elsewhere.
Lyrics lyrics_from_reply(const TrackLyrics& reply);
std::optional<std::uint64_t> parse_lrc_time(std::string_view inside);

std::vector<SubtitleCue> parse_timed_text(std::string_view text);
std::optional<std::int64_t> parse_cue_time(std::string_view stamp);

// Index of the last line starting at or before `position_ms`.
std::optional<std::size_t> timed_index_at(const std::vector<LyricLine>& lines, std::uint64_t position_ms);

// How far through line `index` the position is, 0.0 to 1.0; `index` must be below lines.size().
float line_progress(const std::vector<LyricLine>& lines, std::size_t index, std::uint64_t position_ms);

}  // namespace state::music

namespace state {
// Stable sorts over the keys the program orders by.
void sort_lines_by_start(std::vector<music::LyricLine>& lines);
void sort_cues_by_start(std::vector<music::SubtitleCue>& cues);
}  // namespace state
