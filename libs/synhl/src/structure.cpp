#include "synhl/syntax_state.hpp"
namespace synhl {
std::optional<ByteRange> SyntaxState::expand_selection(std::uint64_t, std::uint64_t) const { return std::nullopt; }
std::optional<ByteRange> SyntaxState::shrink_selection(std::uint64_t, std::uint64_t, std::uint64_t) const { return std::nullopt; }
std::optional<ByteRange> SyntaxState::sibling_selection(std::uint64_t, std::uint64_t, bool) const { return std::nullopt; }
std::optional<ByteRange> SyntaxState::enclosing_node(std::uint64_t, NodeCategory) const { return std::nullopt; }
std::optional<std::pair<ByteRange, ByteRange>> SyntaxState::swap_ranges(std::uint64_t, std::uint64_t, bool) const { return std::nullopt; }
std::optional<std::uint64_t> SyntaxState::matching_bracket(std::uint64_t, const std::vector<std::pair<char32_t, char32_t>>&, bool) const { return std::nullopt; }
bool SyntaxState::in_string_or_comment(std::uint64_t) const { return false; }
std::optional<ByteRange> SyntaxState::textobject_range(std::string_view, std::uint64_t, const std::vector<std::string>&) const { return std::nullopt; }
std::optional<std::uint64_t> SyntaxState::indent_level(std::uint64_t) const { return std::nullopt; }
std::vector<ByteRange> top_level_node_line_ranges(const SyntaxState&, std::string_view) { return {}; }
std::vector<Symbol> SyntaxState::symbols(const std::vector<std::string_view>&) const { return {}; }
std::vector<Symbol> SyntaxState::local_definitions() const { return {}; }
std::vector<LocalSite> SyntaxState::definitions_of(std::string_view) const { return {}; }
std::vector<LocalSite> SyntaxState::references_of(std::string_view) const { return {}; }
std::optional<LocalSite> SyntaxState::variable_definition_before(std::string_view, std::uint64_t, std::uint64_t) const { return std::nullopt; }
}
