#pragma once
// Word start times on lyric lines: the editor's text form, matching a
// transcript to the lyric words, and the estimate from a track's peaks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "state/music.hpp"
#include "state/records.hpp"

namespace state::align {

using WordTimesTable = state::WordTimesTable;

// One lyric line as the aligner sees it.
struct AlignLine {
  std::vector<std::string> words;  // split at Unicode white space, as written
  std::uint64_t start_ms = 0;
  friend bool operator==(const AlignLine&, const AlignLine&) = default;
};

// One recognised word, in spoken order.
struct TranscriptWord {
  std::string text;
  std::int64_t start_ms = 0;
  friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

// Progress stage of a word-alignment job: the stage byte and its two arguments.
struct AlignStage {
  enum : std::uint8_t {
    Queued = 0,
    DownloadingModel = 1,
    DownloadingTrack = 2,
    Decoding = 3,
    Transcribing = 4,  // arg1: percent
    Aligning = 5,
    Realigning = 6,  // arg1: attempt from 1, arg2: attempts
  };
  std::uint8_t stage = Queued, arg1 = 0, arg2 = 0;

  static std::string label(const AlignStage& s);
};

struct Alignment {
  WordTimesTable times;
  std::vector<std::size_t> matched;  // per line: words that took a transcript time
};

// Number of words of a text: maximal runs of non-white-space characters.
std::size_t word_count(std::string_view text);

std::vector<AlignLine> line_words(const std::vector<music::LyricLine>& lines);

// The matching form: accents of Latin letters folded, letters and digits lowercased, the rest dropped.
void normalize_into(std::string_view text, std::string& out);
std::string normalize(std::string_view text);

// The root mean square of each block of n samples; the last block may be shorter.
std::vector<float> block_rms(std::span<const float> samples, std::size_t n);
// One value per 10 ms block of 160 mono samples at 16 kHz.
std::vector<float> rms_envelope(std::span<const float> samples);

// The strongest onset within 100 ms after `time_ms`, when there is a clear one.
std::optional<std::uint64_t> snap_to_onset(std::span<const float> envelope, std::int64_t time_ms);

// Aligns one line, moving the shared transcript cursor; returns the line's times and matched-word count.
std::pair<std::vector<std::uint64_t>, std::size_t> apply_word_times(const AlignLine& line, std::uint64_t line_end_ms,
                                                                    std::span<const TranscriptWord> transcript,
                                                                    std::size_t& cursor,
                                                                    std::span<const float> envelope);

// The lines the alignment times again in a window of their own: the first 10 lines of
// at least 2 words where fewer than half the words matched (or no count came back).
std::vector<std::size_t> poorly_matched_lines(const std::vector<AlignLine>& lines,
                                              const std::vector<std::size_t>& matched);

// Where line `index` ends: the next line's start, or the track's end for the last line.
// Re-timing a single line passes this as the duration, so its last words stay inside the line.
std::uint64_t line_end_ms(const std::vector<AlignLine>& lines, std::size_t index, std::uint64_t duration_ms);

Alignment align_lines(const std::vector<AlignLine>& lines, std::span<const TranscriptWord> transcript,
                      std::span<const float> envelope, std::uint64_t duration_ms);

// Word starts from the loud stretches of a line's peaks, or nothing when they do not fit the word count.
std::optional<std::vector<std::uint64_t>> find_loud_runs(std::span<const std::pair<float, float>> pairs,
                                                         std::uint64_t bucket_ms, std::uint64_t start_ms,
                                                         std::uint64_t end_ms, std::size_t word_count);

// The local estimate for every lyric line from the track's peaks; lines with word
// tags, blank lines and lines whose runs do not fit get an empty entry.
WordTimesTable estimate_word_times(const std::vector<music::LyricLine>& lines,
                                   std::span<const std::pair<float, float>> pairs, std::uint64_t bucket_ms,
                                   std::uint64_t duration_ms);

// The sync editor's texts: one per line, times joined by ", ".
std::vector<std::string> format_line_times(const std::vector<music::LyricLine>& lines,
                                           const WordTimesTable* table);

// One editor text read back; `line_index` is 0-based.
base::Result<std::vector<std::uint64_t>> parse_line_times(std::string_view text, std::size_t line_index);

// The whole save check of the editor: one field per lyric line, one time per word, non-decreasing.
base::Result<WordTimesTable> parse_word_time_fields(const std::vector<std::string>& fields,
                                                    const std::vector<music::LyricLine>& lines);

}  // namespace state::align

namespace state::music {

// Even spread of `pieces` word pieces over line `index`: up to the next line, or 4 s for the last.
std::vector<std::uint64_t> spread_words(const std::vector<LyricLine>& lines, std::size_t index, std::size_t pieces);

}  // namespace state::music
