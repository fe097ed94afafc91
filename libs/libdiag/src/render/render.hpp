#pragma once
// Text renderers of the sequence, ER and tree kinds. They size the drawing
// from their content; nothing to draw gives "".
#include <string>

#include "base/error.hpp"
#include "libdiag/model.hpp"

namespace libdiag::render {

// max_cells bounds the canvas (check_canvas_size); the only failure.
base::Result<std::string> render_seq(const SeqDiagram& diagram, std::uint64_t max_cells);
base::Result<std::string> render_erd(const ErdDiagram& diagram, std::uint64_t max_cells);
std::string render_tree(const TreeDiagram& diagram);

// "int PK NN": the type and its constraints.
std::string erd_type_text(const ErdField& field);
// Rows a sequence statement takes.
std::uint64_t seq_statement_height(const SeqStatement& statement);

}  // namespace libdiag::render
