#pragma once
// What the passes share: cutting a capture into per-line capture spans, and
// reading the injections of an injections query's match.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "synhl/highlight/style.hpp"
#include "synhl/syntax_state.hpp"
#include "synhl/ts.hpp"

namespace synhl::detail {

// Calls part(r, start, end) with the node's columns on every line r in
// [first, last] that it covers, where `starts` holds the lines' first bytes.
template <class Part>
void for_each_line_part(TSNode node, const std::vector<std::uint64_t>& starts, std::uint64_t text_len,
                        std::uint64_t first, std::uint64_t last, Part&& part) {
  const std::uint64_t s = ts_node_start_byte(node), e = ts_node_end_byte(node);
  const std::uint64_t rs = ts_node_start_point(node).row, re = ts_node_end_point(node).row;
  const std::uint64_t from = rs > first ? rs : first, to = re < last ? re : last;
  for (std::uint64_t r = from; r <= to && r < starts.size(); ++r) {
    const std::uint64_t ls = starts[r];
    std::uint64_t le = r + 1 < starts.size() ? starts[r + 1] - 1 : text_len;
    if (le < ls) le = ls;
    const std::uint64_t sc = s > ls ? s - ls : 0;
    std::uint64_t ec = e > ls ? e - ls : 0;
    if (ec > le - ls) ec = le - ls;
    if (sc < ec) part(r, sc, ec);
  }
}

// Appends to lists[r - first] for every line r in [first, last] that the node covers.
void cut_capture(TSNode node, std::uint8_t priority, const TextStyle& style,
                 const std::vector<std::uint64_t>& starts, std::uint64_t text_len,
                 std::uint64_t first, std::uint64_t last, std::vector<std::vector<CaptureSpan>>& lists);

// Appends the injections that one match of `query` names; the query holds the
// injections' patterns (alone, or after the highlights' ones).
class InjectionMatcher {
public:
  explicit InjectionMatcher(const ts::Query& query);
  void collect(const TSQueryMatch& match, std::string_view text, std::vector<Injection>& out) const;

private:
  const ts::Query& query_;
  std::optional<std::uint32_t> lang_capture_;
  std::optional<std::uint32_t> content_capture_;
};

}  // namespace synhl::detail
