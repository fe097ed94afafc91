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
