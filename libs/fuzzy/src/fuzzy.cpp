/*
 * Matches typed text against candidates in three separate ways. The scorer lower-cases both whole
 * texts and looks for a substring, then falls back to an in-order scan over bytes. The subsequence
 * test streams both sides through a small character walker instead, so the two can disagree where
 * lower-casing depends on context, as with a final sigma. The suggester compares lists of words by
 * edit distance without changing case, and the view it returns points into the caller's
 * candidates, which must outlive it.
 */
#include "fuzzy/fuzzy.hpp"

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"
#include "fuzzy/text.hpp"

namespace fuzzy {

namespace {

constexpr std::uint32_t kSubstringBase = 10000;
constexpr std::size_t kMaxGapScore = 100;

// Yields the lower-cased characters of a text one at a time, expanding a
// character whose lower case is two characters.
class LowerWalk {
public:
  explicit LowerWalk(std::string_view s) : s_(s) {}

  // Drains buf_ before decoding again: pending_ is the next slot to hand out and pending_len_ the
  // number filled. U+0130 therefore yields i on one call and U+0307 on the next, with pos_ moved
  // only once.
  bool next(char32_t& cp) {
    if (pending_ < pending_len_) {
      cp = buf_[pending_++];
      return true;
    }
    if (pos_ >= s_.size()) return false;
    const auto d = text::decode(s_, pos_);
    pos_ += d.len;
    pending_len_ = text::lower_char(d.cp, buf_);
    pending_ = 1;
    cp = buf_[0];
    return true;
  }

private:
  std::string_view s_;
  std::size_t pos_ = 0;
  char32_t buf_[2] = {};
  std::size_t pending_ = 0;
  std::size_t pending_len_ = 0;
};

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // npos means that no word is open, so leading white space and runs of it add no empty words.
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const auto d = text::decode(s, pos);
    if (base::utf8::is_white_space(d.cp)) {
      if (start != std::string_view::npos) {
        words.push_back(s.substr(start, pos - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// Cell (i, j) holds the cost of turning the first i words of a into the first j words of b. Words
// compare byte for byte: "a b c d" against "a x c" costs one replacement and one removal, so 2.
std::size_t word_distance(const std::vector<std::string_view>& a,
                          const std::vector<std::string_view>& b) {
  const std::size_t cols = b.size() + 1;
  std::vector<std::size_t> table((a.size() + 1) * cols);
  for (std::size_t i = 0; i <= a.size(); ++i) table[i * cols] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) table[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t sub = table[(i - 1) * cols + (j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
      const std::size_t del = table[(i - 1) * cols + j] + 1;
      const std::size_t ins = table[i * cols + (j - 1)] + 1;
      table[i * cols + j] = std::min({sub, del, ins});
    }
  }
  return table.back();
}

template <class Str>
std::optional<std::pair<std::string_view, std::size_t>> closest_in(std::string_view input,
                                                                   std::span<const Str> candidates) {
  const auto words = split_words(input);
  std::optional<std::pair<std::string_view, std::size_t>> best;
  for (const auto& c : candidates) {
    const std::string_view cand(c);
    const std::size_t d = word_distance(words, split_words(cand));
    if (!best || d < best->second) best.emplace(cand, d);
  }
  return best;
}

}  // namespace

std::optional<std::uint32_t> fuzzy_score(std::string_view candidate, std::string_view query) {
  if (query.empty()) return 0;
  const std::string cand = text::to_lower(candidate);
  const std::string q = text::to_lower(query);

  if (const auto at = cand.find(q); at != std::string::npos) {
    // Saturates so that a very late hit still ranks below an early one.
    return at >= kSubstringBase ? 0 : kSubstringBase - static_cast<std::uint32_t>(at);
  }

  std::size_t pos = 0;
  std::uint32_t total = 0;
  std::size_t qi = 0;
  // Each query character takes its earliest hit at or after pos, which finds an in-order match
  // whenever one exists. For "abc" in "a_b_c" the gaps are 0, 1 and 1, giving 100 + 99 + 99 = 298.
  while (qi < q.size()) {
    const auto d = text::decode(q, qi);
    const std::string_view ch(q.data() + qi, d.len);
    qi += d.len;
    const auto at = cand.find(ch, pos);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t gap = at - pos;
    // Capping the gap first keeps the unsigned subtraction from wrapping; a gap of 150 adds 0.
    const auto add = static_cast<std::uint32_t>(kMaxGapScore - std::min(gap, kMaxGapScore));
    total = total > UINT32_MAX - add ? UINT32_MAX : total + add;
    pos = at + d.len;
  }
  return total;
}

bool matches_subsequence(std::string_view query, std::string_view candidate) {
  LowerWalk q(query);
  char32_t want;
  if (!q.next(want)) return true;
  LowerWalk c(candidate);
  char32_t have;
  while (c.next(have)) {
    // The query advances only on a hit, and the short circuit matters: calling q.next on a
    // mismatch would skip a wanted character.
    if (have == want && !q.next(want)) return true;
  }
  return false;
}

std::optional<std::pair<std::string_view, std::size_t>> closest_match(
    std::string_view input, std::span<const std::string_view> candidates) {
  return closest_in(input, candidates);
}

std::optional<std::pair<std::string_view, std::size_t>> closest_match(
    std::string_view input, std::span<const std::string> candidates) {
  return closest_in(input, candidates);
}

}  // namespace fuzzy
