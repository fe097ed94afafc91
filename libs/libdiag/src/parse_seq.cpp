/*
 * Parses the statements of a sequence diagram: messages, notes, blocks and the top-level actors
 * line. parse_seq_statement looks at one statement at a time and calls parse_block for loop, alt
 * and group, which calls it back for the body and for an else branch. The nested call consumes the
 * "}" that ends its list. The actor list is passed by reference through the recursion, but only
 * the top level writes to it.
 */
#include <string>

#include "libdiag/parse.hpp"
#include "parser/text.hpp"

namespace libdiag {

namespace {

using parser::Cursor;

// Cuts at commas and trims each piece. Empty pieces are dropped while order and duplicates stay,
// so "a, ,b," gives "a" and "b". A trailing comma leaves start at the end of the text, where
// substr still returns an empty view.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const auto piece = parser::trim(text.substr(start, comma == text.npos ? text.npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == text.npos) return out;
    start = comma + 1;
  }
}

// Parses "from -> to: label" or, for a dashed line, "from --> to: label". The colon is required
// even when there is no label text to show. The caller consumes the line.
ParseResult<SeqMessage> parse_message(const Statement& st) {
  const auto colon = find_label_colon(st.text);
  if (!colon) return parse_fail("message label", std::string(st.text), st.line.start);
  auto c = Cursor::subslice(st.line.text, parser::trim(st.text.substr(0, *colon)), st.line.start);
  // Takes a name at the cursor without reporting failure, so each call is preceded by a check that
  // a name can start there.
  auto ident = [&c]() {
    const auto start = c.pos;
    c.eat_ident_start();
    c.take_ident_rest();
    return std::string(c.slice(start, c.pos));
  };
  if (!c.peek() || !parser::is_ident_start(*c.peek())) {
    return parse_fail("actor name", std::string(st.text), st.line.start);
  }
  SeqMessage m;
  m.from = ident();
  c.skip_blanks();
  if (c.eat("-->")) m.dashed = true;
  else if (c.eat("->")) m.dashed = false;
  else return parse_fail("-> or -->", std::string(c.rest()), c.absolute());
  c.skip_blanks();
  if (!c.peek() || !parser::is_ident_start(*c.peek())) {
    return parse_fail("actor name", std::string(c.rest()), c.absolute());
  }
  m.to = ident();
  c.skip_blanks();
  if (!c.rest_is_blank()) return parse_fail("end of message", std::string(c.rest()), c.absolute());
  m.label = parse_label(st.text.substr(*colon + 1));
  return m;
}

ParseResult<SeqNote> parse_note(const Statement& st) {
  const auto colon = find_label_colon(st.text);
  if (!colon) return parse_fail("note text", std::string(st.text), st.line.start);
  auto head = parser::trim(st.text.substr(0, *colon));
  // Cuts off the keyword to leave the names: "note a, b: text" gives "a, b". With "note: text"
  // nothing is left, and the actor count below rejects it.
  head = head.starts_with("note") ? parser::trim(head.substr(4)) : std::string_view{};
  auto actors = split_names(head);
  if (actors.empty() || actors.size() > 2) {
    return parse_fail("one or two actors", std::string(head), st.line.start);
  }
  return SeqNote{std::move(actors), parse_label(st.text.substr(*colon + 1))};
}

// The label between a keyword and the final "{".
std::string block_label(std::string_view stmt, std::size_t keyword_len) {
  // The statement must end with "{" after the keyword, or the length would wrap around; both
  // callers check the brace first. "loop retry {" has 12 bytes, so 12 - 1 - 4 = 7 bytes are taken
  // from offset 4, and " retry " is trimmed to "retry".
  return parse_label(parser::trim(stmt.substr(keyword_len, stmt.size() - 1 - keyword_len)));
}

ParseResult<SeqBlock> parse_block(DiagramReader& r, const Statement& st, SeqBlockKind kind, std::size_t keyword_len,
                                  std::optional<std::vector<std::string>>& actors, unsigned depth) {
  if (!st.text.ends_with("{")) return parse_fail("{", std::string(st.text), st.line.start);
  // Blocks at depth 0 to 255 pass, so 256 levels can nest. The limit keeps the recursion bounded.
  if (depth >= max_nesting) return parse_fail("shallower nesting", std::string(st.text), st.line.start);
  SeqBlock block;
  block.kind = kind;
  block.label = block_label(st.text, keyword_len);
  // Consumed before the body is parsed, or the nested call would read this header as its first
  // statement.
  r.consume(st.line);
  auto body = parse_seq_statement(r, true, false, actors, depth + 1);
  if (!body) return std::unexpected(body.error());
  block.body = std::move(*body);

  // The body's "}" is already consumed, so the next statement may be an else. It has to stand on a
  // line of its own, because a closing line is recognised only when it is exactly "}".
  if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
  if (r.at_end()) return block;
  auto next = r.next_statement();
  if (!next) return std::unexpected(next.error());
  // Any other statement stays unconsumed, and the caller's loop reads it as the one after the
  // block.
  if (!is_keyword_at_start(next->text, "else")) return block;
  if (!next->text.ends_with("{")) return parse_fail("{", std::string(next->text), next->line.start);
  SeqElse branch;
  branch.label = block_label(next->text, 4);
  r.consume(next->line);
  // The else body is a sibling of the first body, so it gets the same depth.
  auto else_body = parse_seq_statement(r, true, false, actors, depth + 1);
  if (!else_body) return std::unexpected(else_body.error());
  branch.body = std::move(*else_body);
  block.else_branch = std::move(branch);
  return block;
}

}  // namespace

// Returns the statements up to the "}" of a block or, outside a block, up to the end of input.
// Each of the two endings is an error in the other situation.
ParseResult<std::vector<SeqStatement>> parse_seq_statement(DiagramReader& r, bool in_block, bool top_level,
                                                            std::optional<std::vector<std::string>>& actors,
                                                            unsigned depth) {
  std::vector<SeqStatement> out;
  for (;;) {
    if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
    if (r.at_end()) {
      if (in_block) return parse_fail("}", "end of input", r.end_offset());
      return out;
    }
    auto st = r.next_statement();
    if (!st) return std::unexpected(st.error());
    const auto text = st->text;
    if (text == "}") {
      if (!in_block) return parse_fail("sequence statement", "}", st->line.start);
      r.consume(st->line);
      return out;
    }
    // A later actors line replaces the earlier list instead of adding to it. Inside a block such a
    // line is treated as an ordinary statement.
    if (top_level && text.size() > 6 && text.starts_with("actors:")) {
      actors = split_names(text.substr(7));
      r.consume(st->line);
      continue;
    }
    std::optional<SeqBlockKind> kind;
    // Must equal the length of the matched keyword, since block_label starts the label at that
    // offset.
    std::size_t keyword_len = 0;
    if (is_keyword_at_start(text, "loop")) kind = SeqBlockKind::loop, keyword_len = 4;
    else if (is_keyword_at_start(text, "alt")) kind = SeqBlockKind::alt, keyword_len = 3;
    else if (is_keyword_at_start(text, "group")) kind = SeqBlockKind::group, keyword_len = 5;
    // The opening words decide the statement type for good: a malformed block or note fails and is
    // not tried again as a message. parse_block consumes its own lines, while notes and messages
    // are consumed here.
    if (kind) {
      auto block = parse_block(r, *st, *kind, keyword_len, actors, depth);
      if (!block) return std::unexpected(block.error());
      out.emplace_back(std::move(*block));
    } else if (is_keyword_at_start(text, "note")) {
      auto note = parse_note(*st);
      if (!note) return std::unexpected(note.error());
      out.emplace_back(std::move(*note));
      r.consume(st->line);
    } else {
      auto message = parse_message(*st);
      if (!message) return std::unexpected(message.error());
      out.emplace_back(std::move(*message));
      r.consume(st->line);
    }
  }
}

}  // namespace libdiag
