#pragma once
// The diagram language: a header line picks the kind ("graph", "seq", "tree",
// "erd"; graph when absent), the statements of that kind follow.
#include <string_view>

#include "base/error.hpp"
#include "libdiag/model.hpp"
#include "libdiag/reader.hpp"

namespace libdiag {

// Deeper group or block nesting fails with "shallower nesting".
inline constexpr unsigned max_nesting = 256;

// The diagram, or "expected {}, found {} at byte {}".
base::Result<Diagram> parse_diagram(std::string_view source);

// The same parse with the failure as a record.
ParseResult<Diagram> parse_diagram_record(std::string_view source);

// Statement parsers of each kind, reading from the line after the header.
ParseResult<std::vector<GraphStatement>> parse_graph_statement(DiagramReader& r, bool in_group,
                                                                unsigned depth = 0);
ParseResult<std::vector<SeqStatement>> parse_seq_statement(DiagramReader& r, bool in_block, bool top_level,
                                                            std::optional<std::vector<std::string>>& actors,
                                                            unsigned depth = 0);
ParseResult<Diagram> parse_tree(DiagramReader& r);
ParseResult<Diagram> parse_erd(DiagramReader& r);
// "users.id" -> ("users", "id").
ParseResult<std::pair<std::string, std::string>> split_table_field(std::string_view path,
                                                                    std::uint64_t line_start);

}  // namespace libdiag
