/*
 * Puts start times on the words of lyric lines, by one of two routes. With a transcript,
 * align_lines walks the lines in order with one shared cursor, apply_word_times matches words by
 * their normalized form, snaps the hits to rises in the loudness envelope and interpolates the
 * rest. Without one, estimate_word_times looks for as many loud runs in a line's peaks as the line
 * has words. The editor functions turn such tables into text and back. Tables run parallel to the
 * lines, and the peak and editor functions count words with word_count, so entries and words
 * correspond by position.
 */
#include "state/align.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "base/numeric.hpp"
#include "state/text.hpp"

namespace state::align {
namespace {

// Accented Latin letters folded onto their ASCII base letter.
char fold_latin(char32_t c) noexcept {
  struct Range {
    char32_t lo, hi;
    char base;
  };
  static constexpr Range kRanges[] = {
      {0x00C0, 0x00C5, 'a'}, {0x00E0, 0x00E5, 'a'}, {0x0100, 0x0105, 'a'},
      {0x00C7, 0x00C7, 'c'}, {0x00E7, 0x00E7, 'c'}, {0x0106, 0x010D, 'c'},
      {0x00D0, 0x00D0, 'd'}, {0x00F0, 0x00F0, 'd'}, {0x010E, 0x0111, 'd'},
      {0x00C8, 0x00CB, 'e'}, {0x00E8, 0x00EB, 'e'}, {0x0112, 0x011B, 'e'},
      {0x011D, 0x011D, 'g'}, {0x011F, 0x011F, 'g'}, {0x0121, 0x0121, 'g'}, {0x0123, 0x0123, 'g'},
      {0x0125, 0x0125, 'h'}, {0x0127, 0x0127, 'h'},
      {0x00CC, 0x00CF, 'i'}, {0x00EC, 0x00EF, 'i'}, {0x0128, 0x0131, 'i'},
      {0x0135, 0x0135, 'j'},
      {0x0137, 0x0137, 'k'},
      {0x013A, 0x013A, 'l'}, {0x013C, 0x013C, 'l'}, {0x013E, 0x013E, 'l'}, {0x0140, 0x0140, 'l'}, {0x0142, 0x0142, 'l'},
      {0x00D1, 0x00D1, 'n'}, {0x00F1, 0x00F1, 'n'}, {0x0143, 0x0148, 'n'}, {0x014B, 0x014B, 'n'},
      {0x00D2, 0x00D6, 'o'}, {0x00D8, 0x00D8, 'o'}, {0x00F2, 0x00F6, 'o'}, {0x00F8, 0x00F8, 'o'}, {0x014C, 0x0151, 'o'},
      {0x0155, 0x0155, 'r'}, {0x0157, 0x0157, 'r'}, {0x0159, 0x0159, 'r'},
      {0x015A, 0x0161, 's'},
      {0x0163, 0x0163, 't'}, {0x0165, 0x0165, 't'}, {0x0167, 0x0167, 't'},
      {0x00D9, 0x00DC, 'u'}, {0x00F9, 0x00FC, 'u'}, {0x0168, 0x0173, 'u'},
      {0x0175, 0x0175, 'w'},
      {0x00DD, 0x00DD, 'y'}, {0x00FD, 0x00FD, 'y'}, {0x00FF, 0x00FF, 'y'}, {0x0176, 0x0178, 'y'},
      {0x0179, 0x017E, 'z'},
  };
  // These bounds are the lowest and highest code points of the table, so plain ASCII skips the
  // scan. Gaps remain inside them: 0x00D7 and 0x00DF match no range. The result 0 means "no fold",
  // which normalize_into tests as false.
  if (c < 0x00C0 || c > 0x017E) return 0;
  for (const auto& r : kRanges) {
    if (c >= r.lo && c <= r.hi) return r.base;
  }
  return 0;
}

// Besides alphabetic characters this accepts three number categories, so numerals that are not
// decimal digits stay in the matching form too.
bool is_alphanumeric(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The full lowercase mapping of one character, which may be several characters.
void append_lower(char32_t c, std::string& out) {
  UChar src[2];
  int32_t src_len = 0;
  UBool bad = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), bad);
  // A mapping longer than eight units makes ICU report an overflow, which counts as a failure
  // below.
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || bad) return;
  for (int32_t i = 0; i < n;) {
    UChar32 cp = 0;
    U16_NEXT(dst, i, n, cp);
    char buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, cp);
    out.append(buf, static_cast<std::size_t>(len));
  }
}

}  // namespace

// Estimating, formatting and parsing all count through this function, so their checks of times
// against words agree.
std::size_t word_count(std::string_view text) { return text::split_whitespace(text).size(); }

std::vector<AlignLine> line_words(const std::vector<music::LyricLine>& lines) {
  std::vector<AlignLine> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    AlignLine a;
    for (auto w : text::split_whitespace(line.text)) a.words.emplace_back(w);
    a.start_ms = line.time_ms;
    out.push_back(std::move(a));
  }
  return out;
}

// Appends to out without clearing it, so a caller that reuses a buffer has to clear it first.
// Folding is tried before lowercasing: in "Café," the é (0x00E9) becomes e, C is lowercased and
// the comma is dropped, which leaves "cafe". Text made only of punctuation gives an empty form.
void normalize_into(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = text::decode_at(s, i, len);
    i += len;
    if (const char base = fold_latin(c)) {
      out += base;
    } else if (is_alphanumeric(c)) {
      append_lower(c, out);
    }
  }
}

std::string normalize(std::string_view s) {
  std::string out;
  normalize_into(s, out);
  return out;
}

std::vector<float> block_rms(std::span<const float> samples, std::size_t n) {
  std::vector<float> out;
  // A block size of zero would never advance the loop below.
  if (n == 0) return out;
  // Rounds up to count the short last block: 401 samples in blocks of 160 make 3 blocks, the last
  // of 81 samples.
  out.reserve((samples.size() + n - 1) / n);
  for (std::size_t at = 0; at < samples.size(); at += n) {
    const auto block = samples.subspan(at, std::min(n, samples.size() - at));
    float sum = 0.0f;
    for (float v : block) sum += v * v;
    // Divides by the block's real length, so a short last block is not made to look quieter.
    out.push_back(std::sqrt(sum / static_cast<float>(block.size())));
  }
  return out;
}

// The 160 samples here and the divisor 10 in snap_to_onset describe the same 10 ms step and have
// to change together.
std::vector<float> rms_envelope(std::span<const float> samples) { return block_rms(samples, 160); }

std::vector<std::size_t> poorly_matched_lines(const std::vector<AlignLine>& lines,
                                              const std::vector<std::size_t>& matched) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size() && out.size() < 10; ++i) {
    const std::size_t words = lines[i].words.size();
    if (words < 2) continue;
    // With 5 words, 2 matches put the line on the list (4 < 5) and 3 do not. The bounds test comes
    // first, so a matched list shorter than lines is allowed.
    if (i >= matched.size() || matched[i] * 2 < words) out.push_back(i);
  }
  return out;
}

// Measures the rise of each candidate block over the quietest of the 10 blocks before it and
// returns the start of the block with the largest rise. For 1234 ms the candidates are blocks 123
// to 133, so the result lies between 1230 and 1330 and can fall slightly before the given time.
std::optional<std::uint64_t> snap_to_onset(std::span<const float> envelope, std::int64_t time_ms) {
  if (envelope.empty()) return std::nullopt;
  const std::int64_t c = time_ms / 10;
  // Every candidate needs 10 earlier blocks to compare with, so the search starts at block 10 at
  // the earliest; without this the index i - 10 would go negative.
  const std::int64_t lo = std::max<std::int64_t>(c, 10);
  const std::int64_t last = static_cast<std::int64_t>(envelope.size()) - 1;
  const std::int64_t hi = std::min(std::max<std::int64_t>(c, 0) + 10, last);
  if (hi <= lo) return std::nullopt;
  std::int64_t best_i = lo;
  float best_rise = -std::numeric_limits<float>::infinity();
  for (std::int64_t i = lo; i <= hi; ++i) {
    // If all 10 earlier blocks are NaN, low stays infinite and the rise becomes minus infinity,
    // which cannot win.
    float low = std::numeric_limits<float>::infinity();
    for (std::int64_t k = i - 10; k < i; ++k) {
      const float v = envelope[static_cast<std::size_t>(k)];
      if (!std::isnan(v)) low = std::min(low, v);
    }
    const float rise = envelope[static_cast<std::size_t>(i)] - low;
    if (rise > best_rise) {  // strict: the first of equal rises wins; NaN never does
      best_rise = rise;
      best_i = i;
    }
  }
  // Written as a negation so that an untouched best_rise of minus infinity is refused along with
  // rises of 0.01 or less.
  if (!(best_rise > 0.01f)) return std::nullopt;
  return static_cast<std::uint64_t>(best_i) * 10;
}

// Works in four passes: match words to the transcript, snap the matched times, interpolate the
// unmatched words, then make the times non-decreasing. The cursor is read and advanced here, so
// lines have to be passed in song order. The returned count covers only words that took a
// transcript time, not interpolated ones.
std::pair<std::vector<std::uint64_t>, std::size_t> apply_word_times(const AlignLine& line, std::uint64_t line_end_ms,
                                                                    std::span<const TranscriptWord> transcript,
                                                                    std::size_t& cursor,
                                                                    std::span<const float> envelope) {
  const std::size_t n = line.words.size();
  if (n == 0) return {{}, 0};
  const std::uint64_t start = line.start_ms;
  // An end before the start is raised to the start, so a line without matches then puts all its
  // words at the start.
  const std::uint64_t end = std::max(line_end_ms, start);

  std::vector<std::optional<std::uint64_t>> times(n);
  std::size_t matched = 0;
  std::string lyric_form, heard_form;
  for (std::size_t w = 0; w < n; ++w) {
    lyric_form.clear();
    normalize_into(line.words[w], lyric_form);
    // A word of punctuation only has nothing to compare; it uses no transcript word and gets an
    // interpolated time.
    if (lyric_form.empty()) continue;
    // Looks at most 12 transcript words ahead. Without a match the cursor stays put, so one
    // unheard word does not use up the words that follow it, and the limit keeps a common word
    // from jumping far ahead.
    const std::size_t stop = std::min(transcript.size(), cursor + 12);
    for (std::size_t j = cursor; j < stop; ++j) {
      heard_form.clear();
      normalize_into(transcript[j].text, heard_form);
      if (heard_form != lyric_form) continue;
      // A word heard at 0 ms carries no usable time; it still uses up its place.
      if (transcript[j].start_ms > 0) {
        times[w] = static_cast<std::uint64_t>(transcript[j].start_ms);
        ++matched;
      }
      // Moving past the match means a transcript word is used once, and later words can only match
      // later ones.
      cursor = j + 1;
      break;
    }
  }

  // Snapping comes before interpolation so that the filled-in words are spaced between the final
  // anchor times.
  for (auto& t : times) {
    if (!t) continue;
    if (const auto snapped = snap_to_onset(envelope, static_cast<std::int64_t>(*t))) t = *snapped;
  }

  std::vector<std::uint64_t> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (times[k]) {
      out[k] = *times[k];
      continue;
    }
    // Unmatched words are placed on a straight line between the nearest matched neighbours. Where
    // one is missing, the line start stands at position -1 and the line end at position n. Four
    // unmatched words from 1000 to 2000 ms get 1200, 1400, 1600 and 1800; if word 1 matched at
    // 1500, word 0 gets 1250. Since p < k < q, the divisor is never zero.
    double p = -1.0;
    double tp = static_cast<double>(start);
    for (std::size_t b = k; b-- > 0;) {
      if (times[b]) {
        p = static_cast<double>(b);
        tp = static_cast<double>(*times[b]);
        break;
      }
    }
    double q = static_cast<double>(n);
    double tq = static_cast<double>(end);
    for (std::size_t a = k + 1; a < n; ++a) {
      if (times[a]) {
        q = static_cast<double>(a);
        tq = static_cast<double>(*times[a]);
        break;
      }
    }
    const double v = tp + (static_cast<double>(k) - p) / (q - p) * (tq - tp);
    out[k] = v <= 0.0 ? 0 : base::round_saturate<std::uint64_t>(v);
  }
  // Snapping can move a word past its neighbour, so a running maximum restores the order: 1200,
  // 1150 becomes 1200, 1200.
  for (std::size_t k = 1; k < n; ++k) out[k] = std::max(out[k], out[k - 1]);
  return {std::move(out), matched};
}

std::uint64_t line_end_ms(const std::vector<AlignLine>& lines, std::size_t index, std::uint64_t duration_ms) {
  return index + 1 < lines.size() ? lines[index + 1].start_ms : duration_ms;
}

Alignment align_lines(const std::vector<AlignLine>& lines, std::span<const TranscriptWord> transcript,
                      std::span<const float> envelope, std::uint64_t duration_ms) {
  Alignment result;
  result.times.reserve(lines.size());
  result.matched.reserve(lines.size());
  // One cursor serves the whole song, so each line continues in the transcript where the previous
  // one stopped.
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto [times, matched] = apply_word_times(lines[i], line_end_ms(lines, i, duration_ms), transcript, cursor, envelope);
    result.times.push_back(std::move(times));
    result.matched.push_back(matched);
  }
  return result;
}

// Marks buckets as loud against the line's own average, turns them into runs, repairs the runs and
// accepts them only if there is exactly one per word. The returned times count from the start of
// the track. As start_ms is rounded down to a bucket, the first can precede it: 1050 with 20 ms
// buckets starts at 1040.
std::optional<std::vector<std::uint64_t>> find_loud_runs(std::span<const std::pair<float, float>> pairs,
                                                         std::uint64_t bucket_ms, std::uint64_t start_ms,
                                                         std::uint64_t end_ms, std::size_t word_count) {
  if (bucket_ms == 0 || word_count == 0) return std::nullopt;
  const std::uint64_t a = start_ms / bucket_ms;
  const std::uint64_t b = std::min<std::uint64_t>(pairs.size(), end_ms / bucket_ms);
  // This also covers a line that ends before it starts and one that begins after the last peak,
  // and it keeps the average below from dividing by zero.
  if (a >= b) return std::nullopt;

  auto half_range = [&](std::uint64_t i) {
    const auto& [lo, hi] = pairs[static_cast<std::size_t>(i)];
    return std::max(hi - lo, 0.0f) * 0.5f;
  };
  float sum = 0.0f;
  for (std::uint64_t i = a; i < b; ++i) sum += half_range(i);
  // The threshold follows the line's mean, so quiet and loud passages are judged alike. A NaN in
  // any bucket of the line makes it NaN too; then no bucket is loud and the function returns
  // nothing.
  const float threshold = 0.45f * (sum / static_cast<float>(b - a));

  struct Run {
    std::uint64_t first, end;
  };
  std::vector<Run> runs;
  bool in_run = false;
  std::uint64_t run_first = 0;
  for (std::uint64_t i = a; i < b; ++i) {
    const bool loud = half_range(i) >= threshold;  // false for NaN
    if (loud && !in_run) {
      in_run = true;
      run_first = i;
    } else if (!loud && in_run) {
      runs.push_back({run_first, i});
      in_run = false;
    }
  }
  // A run still open at the end of the line is closed there, or its word would be lost.
  if (in_run) runs.push_back({run_first, b});

  // Gaps below this many buckets do not separate words. With 20 ms buckets the limit is 4, so gaps
  // of up to 3 buckets are joined; above 40 ms it is 1, and as runs lie at least one bucket apart,
  // nothing is joined.
  const std::uint64_t gap_limit = bucket_ms <= 80 ? std::max<std::uint64_t>(80 / bucket_ms, 1) : 1;
  std::vector<Run> kept;
  for (const auto& r : runs) {
    if (!kept.empty() && r.first - kept.back().end < gap_limit) {
      kept.back().end = r.end;
    } else {
      kept.push_back(r);
    }
  }

  // Short runs are dropped only after the joining, so fragments divided by tiny gaps can first add
  // up to a run that is long enough. With 20 ms buckets a run needs 2 of them.
  const std::uint64_t min_len = bucket_ms <= 40 ? std::max<std::uint64_t>(40 / bucket_ms, 1) : 1;
  std::erase_if(kept, [&](const Run& r) { return r.end - r.first < min_len; });

  // With too many runs, the narrowest gap is closed first, at most word_count / 3 times: 7 words
  // allow 2 merges, so 9 runs can still fit but 10 cannot. More runs than words means at least two
  // runs, so kept[at + 1] exists.
  for (std::size_t merges = 0; kept.size() > word_count && merges < word_count / 3; ++merges) {
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
      if (kept[i + 1].first - kept[i].end < kept[at + 1].first - kept[at].end) at = i;
    }
    kept[at].end = kept[at + 1].end;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }

  if (kept.size() != word_count) return std::nullopt;
  std::uint64_t covered = 0;
  for (const auto& r : kept) covered += r.end - r.first;
  // The runs have to cover at least a third of the line: of 30 buckets, 10 are enough and 9 are
  // not.
  if (covered * 3 < b - a) return std::nullopt;

  std::vector<std::uint64_t> out;
  out.reserve(kept.size());
  for (const auto& r : kept) out.push_back(r.first * bucket_ms);
  return out;
}

WordTimesTable estimate_word_times(const std::vector<music::LyricLine>& lines,
                                   std::span<const std::pair<float, float>> pairs, std::uint64_t bucket_ms,
                                   std::uint64_t duration_ms) {
  WordTimesTable table(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // The table entry stays empty for a skipped line, which keeps the indexes parallel to lines.
    if (!line.words.empty() || text::is_blank(line.text)) continue;
    const std::uint64_t end = i + 1 < lines.size() ? lines[i + 1].time_ms : duration_ms;
    if (auto starts = find_loud_runs(pairs, bucket_ms, line.time_ms, end, word_count(line.text))) {
      table[i] = std::move(*starts);
    }
  }
  return table;
}

std::vector<std::string> format_line_times(const std::vector<music::LyricLine>& lines, const WordTimesTable* table) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t k = word_count(lines[i].text);
    std::vector<std::uint64_t> times;
    // An entry is used only if it has one time per word. Otherwise, as with a null table or an
    // empty entry, each word shows the line's own time, which parse_word_time_fields accepts
    // again.
    if (table && i < table->size() && (*table)[i].size() == k) {
      times = (*table)[i];
    } else {
      times.assign(k, lines[i].time_ms);
    }
    out.push_back(fmt::format("{}", fmt::join(times, ", ")));
  }
  return out;
}

base::Result<std::vector<std::uint64_t>> parse_line_times(std::string_view text, std::size_t line_index) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t stop = text.find_first_of(", ", i);
    const std::string_view piece = text.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i);
    i = stop == std::string_view::npos ? text.size() : stop + 1;
    // Comma and space each end a piece, so "100, 200" yields an empty piece between them; skipping
    // it allows any mix of separators, and an empty text gives an empty list.
    if (piece.empty()) continue;
    const auto v = base::parse_unsigned(piece);
    if (!v) return base::fail("line {}: \"{}\" is not a millisecond time", line_index + 1, piece);
    out.push_back(*v);
  }
  return out;
}

base::Result<WordTimesTable> parse_word_time_fields(const std::vector<std::string>& fields,
                                                    const std::vector<music::LyricLine>& lines) {
  if (fields.size() != lines.size()) return base::fail("{} fields for {} lyric lines", fields.size(), lines.size());
  WordTimesTable table;
  table.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto times = parse_line_times(fields[i], i);
    if (!times) return base::fail(times.error());
    const std::size_t words = word_count(lines[i].text);
    if (times->size() != words) {
      return base::fail("line {} has {} words but {} times", i + 1, words, times->size());
    }
    // Equal neighbours pass, as words of one line may share a time.
    if (!std::is_sorted(times->begin(), times->end())) return base::fail("line {} times must be non-decreasing", i + 1);
    table.push_back(std::move(*times));
  }
  return table;
}

std::string AlignStage::label(const AlignStage& s) {
  switch (s.stage) {
    case Queued: return "queued…";
    case DownloadingModel: return "downloading model…";
    case DownloadingTrack: return "downloading track…";
    case Decoding: return "decoding…";
    case Transcribing: return fmt::format("transcribing {}%", s.arg1);
    case Aligning: return "aligning words…";
    case Realigning: return fmt::format("re-aligning line {}/{}…", s.arg1, s.arg2);
    // The stage is a plain byte, so values outside the list can arrive; they get an empty label.
    default: return {};
  }
}

}  // namespace state::align

namespace state::music {

// The index has to be within lines, as it is not checked. The first piece sits on the line start,
// unlike the interpolation in apply_word_times: 4 pieces from 1000 to 3000 ms get 1000, 1500, 2000
// and 2500. Zero pieces give an empty list without dividing.
std::vector<std::uint64_t> spread_words(const std::vector<LyricLine>& lines, std::size_t index, std::size_t pieces) {
  const std::uint64_t start = lines[index].time_ms;
  // A next line that is not later gives 0 here instead of an unsigned wrap-around, and the
  // following line raises that to 1.
  std::uint64_t span = index + 1 < lines.size() ? (lines[index + 1].time_ms > start ? lines[index + 1].time_ms - start : 0) : 4000;
  if (span == 0) span = 1;
  std::vector<std::uint64_t> out;
  out.reserve(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const float offset = static_cast<float>(span) * static_cast<float>(i) / static_cast<float>(pieces);
    out.push_back(start + base::saturate_cast<std::uint64_t>(offset));
  }
  return out;
}

}  // namespace state::music
