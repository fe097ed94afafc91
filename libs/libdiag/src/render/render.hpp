#pragma once
// Text renderers of the sequence, ER and tree kinds. They size the drawing
// from their content; none can fail, and nothing to draw gives "".
#include <string>

#include "libdiag/model.hpp"

namespace libdiag::render {

std::string render_seq(const SeqDiagram& diagram);
std::string render_erd(const ErdDiagram& diagram);
std::string render_tree(const TreeDiagram& diagram);

// "int PK NN": the type and its constraints.
std::string erd_type_text(const ErdField& field);
// Rows a sequence statement takes.
std::uint64_t seq_statement_height(const SeqStatement& statement);

}  // namespace libdiag::render
