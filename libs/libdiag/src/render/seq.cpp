/*
 * Draws a sequence diagram as text, with one equal column per actor and a lifeline down its
 * middle. render_seq settles the actors, takes the column width from the names and message labels
 * and the height from the statements, then lets SeqPainter walk the statements from the top down.
 * The height functions and the painter must agree row for row, since the same heights size the
 * canvas and advance the drawing row.
 */
#include <algorithm>
#include <unordered_map>

#include "libdiag/canvas.hpp"
#include "libdiag/render/render.hpp"
#include "parser/text.hpp"

namespace libdiag::render {

namespace {

using parser::char_count;

void add_actor(std::vector<std::string>& actors, const std::string& name) {
  if (std::find(actors.begin(), actors.end(), name) == actors.end()) actors.push_back(name);
}

// Actors come out in order of first mention, a block's body before its else branch; this becomes
// the order of the columns.
void collect_seq_actors(const std::vector<SeqStatement>& statements, std::vector<std::string>& actors) {
  for (const auto& st : statements) {
    if (const auto* m = std::get_if<SeqMessage>(&st)) {
      add_actor(actors, m->from);
      add_actor(actors, m->to);
    } else if (const auto* n = std::get_if<SeqNote>(&st)) {
      for (const auto& a : n->actors) add_actor(actors, a);
    } else {
      const auto& b = std::get<SeqBlock>(st);
      collect_seq_actors(b.body, actors);
      if (b.else_branch) collect_seq_actors(b.else_branch->body, actors);
    }
  }
}

using ActorIndex = std::unordered_map<std::string, std::uint64_t>;

// Used for measuring only: a name without a column counts as column 0 here, whereas the painter
// leaves such a message out.
std::uint64_t index_or_zero(const ActorIndex& index, const std::string& name) {
  const auto it = index.find(name);
  return it == index.end() ? 0 : it->second;
}

std::uint64_t seq_message_width(const std::vector<SeqStatement>& statements, const ActorIndex& index) {
  std::uint64_t w = 0;
  for (const auto& st : statements) {
    if (const auto* m = std::get_if<SeqMessage>(&st)) {
      const auto a = index_or_zero(index, m->from);
      const auto b = index_or_zero(index, m->to);
      // A label is shared among the columns it crosses, rounded up: 20 characters over 2 columns
      // need (20 + 3 + 1) / 2 = 12 each. A message to self counts as one column, which also avoids
      // dividing by 0.
      const std::uint64_t span = std::max<std::uint64_t>(a > b ? a - b : b - a, 1);
      w = std::max(w, (char_count(m->label) + 3 + span - 1) / span);
    } else if (const auto* b = std::get_if<SeqBlock>(&st)) {
      w = std::max(w, seq_message_width(b->body, index));
      if (b->else_branch) w = std::max(w, seq_message_width(b->else_branch->body, index));
    }
  }
  return w;
}

std::uint64_t list_height(const std::vector<SeqStatement>& statements) {
  std::uint64_t h = 0;
  for (const auto& st : statements) h += seq_statement_height(st);
  return h;
}

// The 4 rows are the top frame, a blank row under it, the bottom frame and a blank row after; a
// branch adds its divider and one more. A loop around one message between two actors takes 4 + 2 =
// 6.
std::uint64_t block_height(const SeqBlock& b) {
  std::uint64_t h = 4 + list_height(b.body);
  if (b.else_branch) h += 2 + list_height(b.else_branch->body);
  return h;
}

struct SeqPainter {
  Canvas& canvas;
  const ActorIndex& index;
  std::uint64_t column;

  // Middle of column i, after one spare cell at the left: with column 14 the lifelines stand at 8,
  // 22 and 36.
  [[nodiscard]] std::uint64_t x(std::uint64_t i) const { return 1 + column * i + column / 2; }

  // c and b are the left edge and width a block at this level may frame. Returns the row after the
  // last statement, where block puts its else divider.
  std::uint64_t draw_seq_statements(const std::vector<SeqStatement>& statements, std::uint64_t r, std::uint64_t c,
                     std::uint64_t b) {
    for (const auto& st : statements) {
      if (const auto* m = std::get_if<SeqMessage>(&st)) {
        message(*m, r);
      } else if (const auto* n = std::get_if<SeqNote>(&st)) {
        note(*n, r);
      } else {
        block(std::get<SeqBlock>(st), r, c, b);
      }
      r += seq_statement_height(st);
    }
    return r;
  }

  void message(const SeqMessage& m, std::uint64_t r) {
    const auto from = index.find(m.from);
    const auto to = index.find(m.to);
    if (from == index.end() || to == index.end()) return;
    const auto xs = x(from->second), xt = x(to->second);
    const char32_t line = m.dashed ? U'-' : glyph::horizontal;
    if (xs == xt) {
      canvas.hline(xs, r, 4, line);
      canvas.put_char(xs + 4, r, glyph::top_right);
      canvas.put_char(xs + 4, r + 1, glyph::vertical);
      canvas.put_text(xs + 6, r + 1, m.label);
      canvas.put_char(xs, r + 2, U'<');
      canvas.hline(xs + 1, r + 2, 3, line);
      canvas.put_char(xs + 4, r + 2, glyph::bottom_right);
      return;
    }
    const auto lo = std::min(xs, xt), hi = std::max(xs, xt);
    canvas.hline(lo + 1, r, hi - lo - 1, line);
    // Cut so that the label ends before the far lifeline: at a distance of 14 it may take 12
    // characters, starting two cells after the left one.
    canvas.put_text(lo + 2, r, parser::take_chars(m.label, sat(hi - lo, 2)));
    canvas.put_char(xt, r, xs < xt ? U'>' : U'<');
  }

  void note(const SeqNote& n, std::uint64_t r) {
    std::optional<std::uint64_t> lo, hi;
    for (const auto& a : n.actors) {
      const auto it = index.find(a);
      if (it == index.end()) continue;
      lo = std::min(lo.value_or(it->second), it->second);
      hi = std::max(hi.value_or(it->second), it->second);
    }
    // With no known actor nothing is drawn, but the note still takes its 4 rows.
    if (!lo) return;
    const auto m = (x(*lo) + x(*hi)) / 2;
    const auto w = std::max<std::uint64_t>(char_count(n.text) + 4, 6);
    const auto x0 = sat(m, w / 2);
    canvas.draw_box(x0, r, w, 3);
    canvas.put_text(x0 + 2, r + 1, n.text);
  }

  void block(const SeqBlock& blk, std::uint64_t r, std::uint64_t c, std::uint64_t b) {
    // Indexed by the numeric value of the kind, so the order must follow the enumeration and a new
    // kind needs a word here.
    static constexpr const char* words[] = {"loop", "alt", "group"};
    const auto h = block_height(blk);
    canvas.draw_dashed_box(c, r, std::max<std::uint64_t>(b, 6), std::max<std::uint64_t>(sat(h, 1), 4));
    canvas.put_text(c + 2, r, std::string(words[static_cast<int>(blk.kind)]) + ": " + blk.label);
    // Nested content is inset two cells on each side: a frame 28 wide leaves 24 for inner blocks.
    const auto re = draw_seq_statements(blk.body, r + 2, c + 2, sat(b, 4));
    if (blk.else_branch) {
      // The test on b keeps the unsigned b - 2 from reaching 0 or wrapping in deep nesting.
      if (b >= 3 && re < canvas.height()) canvas.hline(c + 1, re, b - 2, U'-');
      canvas.put_text(c + 2, re, "else: " + blk.else_branch->label);
      draw_seq_statements(blk.else_branch->body, re + 1, c + 2, sat(b, 4));
    }
  }
};

}  // namespace

std::uint64_t seq_statement_height(const SeqStatement& statement) {
  if (const auto* m = std::get_if<SeqMessage>(&statement)) return m->from == m->to ? 4 : 2;
  if (std::holds_alternative<SeqNote>(statement)) return 4;
  return block_height(std::get<SeqBlock>(statement));
}

base::Result<std::string> render_seq(const SeqDiagram& diagram, std::uint64_t max_cells) {
  std::vector<std::string> actors;
  // An explicit list is taken as it is: messages naming someone outside it are not drawn but still
  // take their rows.
  if (diagram.actors) actors = *diagram.actors;
  else collect_seq_actors(diagram.statements, actors);
  if (actors.empty()) return std::string();

  ActorIndex index;
  std::uint64_t name_width = 0;
  for (std::uint64_t i = 0; i < actors.size(); ++i) {
    index[actors[i]] = i;
    name_width = std::max<std::uint64_t>(name_width, char_count(actors[i]));
  }
  const auto column = std::max({seq_message_width(diagram.statements, index), name_width + 6, std::uint64_t{14}});
  const std::uint64_t n = actors.size();
  const std::uint64_t width = column * n + 2, height = 6 + list_height(diagram.statements);
  if (auto fits = check_canvas_size(width, height, max_cells); !fits) return std::unexpected(fits.error());
  Canvas canvas(width, height);
  SeqPainter painter{canvas, index, column};
  // Lifelines go in before the statements, so that arrow heads land on top of them.
  for (std::uint64_t i = 0; i < n; ++i) {
    canvas.hline(1 + column * i, 0, column - 1, glyph::horizontal);
    canvas.put_text(sat(painter.x(i), char_count(actors[i]) / 2), 0, actors[i]);
    canvas.vline(painter.x(i), 1, canvas.height() - 1, glyph::vertical);
  }
  painter.draw_seq_statements(diagram.statements, 2, 1, column * n);
  return canvas.to_text();
}

}  // namespace libdiag::render
