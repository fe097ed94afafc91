/*
 * Turns inline markdown into nodes in one left-to-right pass over decoded characters. Parser::step
 * looks at the character under the cursor and hands it to the method for that construct, which
 * searches ahead for a closer and either emits a node or leaves the opener as literal text. Plain
 * text gathers in a buffer that must be flushed before another node is emitted, so that nodes and
 * their byte spans stay in source order. The content of emphasis, strikethrough and links goes
 * through parse_nested to a new Parser one level deeper, until kMaxNesting stops the recursion.
 * The public functions at the end wrap this for whole texts, ready-made cursors and single link
 * tails.
 */
#include "md-parser/inline/parser.hpp"

#include <utility>

#include "md-parser/text.hpp"

namespace md_parser::inline_ {
namespace {

// The four ranges are printable ASCII without space, digits and letters. A backslash before any
// other character stays a visible backslash.
bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Declared ahead because Parser and parse_nested call each other: a Parser parses its content
// through parse_nested, which builds the next Parser.
std::vector<MdInline> parse_nested(std::string_view text, int depth);
std::vector<MdInline> parse_nested(const InlineCursor& c, std::size_t from, std::size_t to, int depth);

class Parser {
public:
  // Fills run_ from the back, so that run_[i] counts the equal characters from i to the end of
  // their run: "**a" gives 2, 1, 1. Closer searches can then compare a run's length, or skip the
  // run, in one step.
  Parser(InlineCursor cursor, int depth) : c_(std::move(cursor)), depth_(depth) {
    const std::size_t n = c_.chars.size();
    run_.assign(n, 1);
    for (std::size_t i = n; i-- > 1;) {
      if (c_.chars[i] == c_.chars[i - 1]) run_[i - 1] = run_[i] + 1;
    }
  }

  // Ends because every branch of step() moves the position forward. The result is moved out, so a
  // Parser is good for one run.
  std::vector<SpannedInline> run() {
    while (c_.position < size()) step();
    flush_at(size());
    return std::move(out_);
  }

private:
  [[nodiscard]] std::size_t size() const { return c_.chars.size(); }
  [[nodiscard]] char32_t at(std::size_t p) const { return c_.chars[p]; }
  [[nodiscard]] bool is(std::size_t p, char32_t ch) const { return p < size() && c_.chars[p] == ch; }
  [[nodiscard]] std::size_t off(std::size_t p) const { return c_.offset(p); }

  // Clamps the end to the text and returns an empty string for an empty or reversed range.
  [[nodiscard]] std::string slice(std::size_t from, std::size_t to) const {
    std::string s;
    to = to < size() ? to : size();
    if (from < to) text::append_utf8(s, c_.chars.data() + from, c_.chars.data() + to);
    return s;
  }

  void emit(MdInline node, std::size_t from, std::size_t to) {
    out_.push_back({std::move(node), {off(from), off(to)}});
  }

  // Emits the pending text as a node ending at pos, or nothing if none is pending. The buffer is
  // cleared explicitly because a moved-from string has no guaranteed content.
  void flush_at(std::size_t pos) {
    if (!buf_.empty()) emit(MdInline::Text{std::move(buf_)}, text_start_, pos);
    buf_.clear();
    has_text_ = false;
  }
  void flush() { flush_at(c_.position); }

  // The first character after a flush fixes where the text node starts, so callers append before
  // they advance the position. For an escape such as "\*" the span therefore covers two bytes
  // while the text is just "*".
  void append(char32_t ch) {
    if (!has_text_) {
      text_start_ = c_.position;
      has_text_ = true;
    }
    text::append_utf8(buf_, ch);
  }
  // A failed opener: its characters become literal text.
  void literal(char32_t ch, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) append(ch);
    c_.position += count;
  }

  // Adds one level of depth, which is what bounds the recursion on deeply nested input.
  std::vector<MdInline> nested(std::size_t from, std::size_t to) { return parse_nested(c_, from, to, depth_ + 1); }

  [[nodiscard]] bool blank(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      if (!text::is_white_space(at(i))) return false;
    }
    return true;
  }

  // A case that breaks out of the switch, such as a single "~" or a "!" without "[", ends at the
  // bottom as one literal character.
  void step() {
    const std::size_t p = c_.position;
    const char32_t ch = at(p);
    switch (ch) {
      case U'\n': return newline();
      case U'\\':
        if (p + 1 < size() && is_ascii_punct(at(p + 1))) {
          append(at(p + 1));
          c_.position += 2;
        } else {
          literal(U'\\', 1);
        }
        return;
      case U'`': return code_span();
      case U'*':
      case U'_': return emphasis(ch);
      case U'~':
        if (is(p + 1, U'~')) return strikethrough();
        break;
      case U'$': return dollar();
      case U'<': return angle();
      case U'[': return bracket();
      case U'!':
        if (is(p + 1, U'[')) return image();
        break;
      default: {
        // A run of characters that start no construct is literal text in one go.
        std::size_t end = p + 1;
        while (end < size() && !starts_construct(at(end))) ++end;
        // Does the work of append() for a whole run, including the start mark, as append() takes
        // one character at a time.
        if (!has_text_) {
          text_start_ = p;
          has_text_ = true;
        }
        text::append_utf8(buf_, c_.chars.data() + p, c_.chars.data() + end);
        c_.position = end;
        return;
      }
    }
    literal(ch, 1);
  }

  // Must list the same characters as the cases in step(). One missing here would be swallowed in
  // the middle of a text run and never reach its case.
  static bool starts_construct(char32_t ch) {
    switch (ch) {
      case U'\n': case U'\\': case U'`': case U'*': case U'_': case U'~': case U'$': case U'<': case U'[': case U'!':
        return true;
      default:
        return false;
    }
  }

  // Two spaces or a backslash at the end of the pending text make a hard break; otherwise the
  // break is soft. Trailing blanks are dropped from the text, but its span still runs up to the
  // newline: "ab  " before a newline gives the text "ab" with span 0 to 4.
  void newline() {
    const std::size_t p = c_.position;
    const bool hard = buf_.ends_with("  ") || buf_.ends_with('\\');
    std::string_view rest = buf_;
    if (hard) {
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\\')) rest.remove_suffix(1);
    } else {
      rest = text::trim_end(rest);
    }
    if (!rest.empty()) emit(MdInline::Text{std::string(rest)}, text_start_, p);
    if (hard) {
      emit(MdInline::HardBreak{}, p, p + 1);
    } else {
      emit(MdInline::SoftBreak{}, p, p + 1);
    }
    // Only now may the buffer be cleared, since rest is a view into it.
    buf_.clear();
    has_text_ = false;
    c_.position = p + 1;
  }

  // The closer must be a backtick run of exactly the opener's length, so other runs are skipped
  // whole and become content. For "`` a`b ``" the opener has length 2, the single backtick is
  // passed over, and the content is "a`b" after one space is taken off each end.
  void code_span() {
    const std::size_t p = c_.position;
    const std::size_t m = run_[p];
    flush();
    for (std::size_t h = p + m; h < size();) {
      if (at(h) != U'`') {
        ++h;
        continue;
      }
      if (run_[h] != m) {
        h += run_[h];
        continue;
      }
      std::string content;
      for (std::size_t i = p + m; i < h; ++i) text::append_utf8(content, at(i) == U'\n' ? U' ' : at(i));
      // The size check leaves content of one or two spaces as it is.
      if (content.size() > 2 && content.front() == ' ' && content.back() == ' ') {
        content = content.substr(1, content.size() - 2);
      }
      emit(MdInline::Code{std::move(content)}, p, h + m);
      c_.position = h + m;
      return;
    }
    // The flush above already closed the earlier text, so a failed opener starts a new text node:
    // "a`b" gives "a" and "`b", not one node.
    literal(U'`', m);
  }

  // Uses at most three markers as the opener and accepts as closer only a run that measures
  // exactly that many from where the search meets it. In "**a*b**" the single star is skipped and
  // the final pair closes.
  void emphasis(char32_t d) {
    const std::size_t p = c_.position;
    const std::size_t q = run_[p];
    const std::size_t k = q < 3 ? q : 3;
    flush();
    {
      const std::size_t w = p + k;
      for (std::size_t h = w; h < size();) {
        if (at(h) != d) {
          // A backslash hides the next character from the search: in "*a\**" the star at index 3
          // is skipped and the one at index 4 closes.
          h += at(h) == U'\\' ? 2 : 1;
          continue;
        }
        if (run_[h] != k) {
          h += run_[h];
          continue;
        }
        // Underscores around nothing but white space do not close, so the search goes on; stars
        // have no such check.
        if (d == U'_' && blank(w, h)) {
          h += k;
          continue;
        }
        std::vector<MdInline> children = nested(w, h);
        if (q == 1) {
          emit(MdInline::Emphasis{std::move(children)}, p, h + k);
        } else if (q == 2) {
          emit(MdInline::Strong{std::move(children)}, p, h + k);
        } else {
          emit(MdInline::StrongEmphasis{std::move(children)}, p, h + k);
        }
        c_.position = h + k;
        return;
      }
    }
    // Only the k markers tried become text. The rest of a longer run is looked at again by the
    // next step, with a shorter count.
    literal(d, k);
  }

  void strikethrough() {
    const std::size_t p = c_.position;
    flush();
    if (p + 3 < size()) {
      for (std::size_t j = p + 2; j + 1 < size(); ++j) {
        if (at(j) == U'~' && at(j + 1) == U'~') {
          emit(MdInline::Strikethrough{nested(p + 2, j)}, p, j + 2);
          c_.position = j + 2;
          return;
        }
      }
    }
    literal(U'~', 2);
  }

  // Two dollars open display math, which may span lines and, if unclosed, leaves both dollars as
  // text. For inline math the opener must not be followed by white space, and the closer must not
  // follow white space or precede another dollar. So "$5 and $6" stays text: the second dollar
  // comes after a space.
  void dollar() {
    const std::size_t p = c_.position;
    flush();
    if (p + 1 >= size()) return literal(U'$', 1);
    const char32_t n = at(p + 1);
    if (n == U'$') {
      if (p + 3 < size()) {
        for (std::size_t j = p + 2; j + 1 < size(); ++j) {
          if (at(j) == U'$' && at(j + 1) == U'$') {
            emit(MdInline::DisplayMath{slice(p + 2, j)}, p, j + 2);
            c_.position = j + 2;
            return;
          }
        }
      }
      return literal(U'$', 2);
    }
    if (text::is_white_space(n)) return literal(U'$', 1);
    for (std::size_t h = p + 1; h < size(); ++h) {
      if (at(h) != U'$') continue;
      if (is(h + 1, U'$')) continue;
      if (text::is_white_space(at(h - 1))) continue;
      emit(MdInline::InlineMath{slice(p + 1, h)}, p, h + 1);
      c_.position = h + 1;
      return;
    }
    literal(U'$', 1);
  }

  // Takes everything up to the first ">" on the same line. Content with "://", or with "@" and no
  // space, becomes a link whose text and url are both that content; the rest is kept as raw HTML.
  void angle() {
    const std::size_t p = c_.position;
    flush();
    for (std::size_t h = p + 1; h < size(); ++h) {
      if (at(h) == U'\n') break;
      if (at(h) != U'>') continue;
      std::string inner = slice(p + 1, h);
      if (inner.find("://") != std::string::npos ||
          (inner.find('@') != std::string::npos && inner.find(' ') == std::string::npos)) {
        // Copies inner into the link text first, because the next line moves it into the url.
        std::vector<MdInline> children{MdInline::Text{inner}};
        emit(MdInline::Link{std::move(children), std::move(inner), std::nullopt}, p, h + 1);
      } else {
        emit(MdInline::Html{"<" + inner + ">"}, p, h + 1);
      }
      c_.position = h + 1;
      return;
    }
    literal(U'<', 1);
  }

  // Reads "[[target|label]]" and emits a link with a "wiki:" url: "[[ Home | Start ]]" gives
  // "wiki:Home" with the text "Start". Without a label the target is shown. On false nothing has
  // been emitted or moved, so bracket() can still try an ordinary link at the same place.
  bool wiki_link() {
    const std::size_t p = c_.position;
    for (std::size_t h = p + 2; h < size(); ++h) {
      const char32_t ch = at(h);
      if (ch == U'\n' || ch == U'[') return false;
      if (ch != U']') continue;
      if (!is(h + 1, U']')) return false;
      const std::string inner = slice(p + 2, h);
      const std::size_t bar = inner.find('|');
      const std::string_view whole = inner;
      const std::string_view target = text::trim(bar == std::string::npos ? whole : whole.substr(0, bar));
      const std::string_view label = text::trim(bar == std::string::npos ? whole : whole.substr(bar + 1));
      if (target.empty()) return false;
      std::vector<MdInline> children{MdInline::Text{std::string(label.empty() ? target : label)}};
      emit(MdInline::Link{std::move(children), "wiki:" + std::string(target), std::nullopt}, p, h + 2);
      c_.position = h + 2;
      return true;
    }
    return false;
  }

  // The flush must come before tail_at(), which moves the position that flush() uses as the end of
  // the text. After a success that position is just past the ")" and so ends the link's span.
  void bracket() {
    const std::size_t p = c_.position;
    flush();
    if (is(p + 1, U'[') && wiki_link()) return;
    if (auto tail = tail_at(p)) {
      emit(MdInline::Link{std::move(tail->children), std::move(tail->url), std::move(tail->title)}, p,
           c_.position);
      return;
    }
    literal(U'[', 1);
  }

  void image() {
    const std::size_t p = c_.position;
    flush();
    if (auto tail = tail_at(p + 1)) {
      emit(MdInline::Image{std::move(tail->children), std::move(tail->url), std::move(tail->title)}, p,
           c_.position);
      return;
    }
    // Only the "!" becomes text, so the bracket gets its own step: "![[a]]" yields "!" and then a
    // wiki link.
    literal(U'!', 1);
  }

  // Moves the cursor to the "[" at p for link_tail(), and puts it back if no link is there.
  std::optional<LinkTail> tail_at(std::size_t p) {
    const std::size_t saved = c_.position;
    c_.position = p;
    auto tail = link_tail(c_, depth_ + 1);
    if (!tail) c_.position = saved;
    return tail;
  }

public:
  // Static, working on the cursor it is given, so that parse_link_tail() can use it without a
  // Parser.
  static std::optional<LinkTail> link_tail(InlineCursor& c, int depth);

private:
  InlineCursor c_;
  int depth_;
  std::vector<std::size_t> run_;
  std::vector<SpannedInline> out_;
  std::string buf_;
  bool has_text_ = false;
  // Character index where the pending text began; meaningful only while has_text_ is true.
  std::size_t text_start_ = 0;
};

std::string chars_to_text(const InlineCursor& c, std::size_t from, std::size_t to) {
  std::string s;
  if (from < to) text::append_utf8(s, c.chars.data() + from, c.chars.data() + to);
  return s;
}

// Expects the cursor on "[" without checking it, and moves it only on success. Brackets and
// parentheses are matched by level and escaped ones skipped, so "[a](/x_(y))" keeps "/x_(y)" as
// its url.
std::optional<LinkTail> Parser::link_tail(InlineCursor& c, int depth) {
  const std::size_t p = c.position;
  const std::size_t n = c.chars.size();
  std::size_t e = p + 1;
  for (int level = 0;; ++e) {
    if (e >= n) return std::nullopt;
    const char32_t ch = c.chars[e];
    if (ch == U'\\') {
      ++e;
    } else if (ch == U'[') {
      ++level;
    } else if (ch == U']') {
      if (level == 0) break;
      --level;
    }
  }
  if (e + 2 >= n || c.chars[e + 1] != U'(') return std::nullopt;
  std::size_t d = e + 2;
  for (int level = 0;; ++d) {
    if (d >= n) return std::nullopt;
    const char32_t ch = c.chars[d];
    if (ch == U'\\') {
      ++d;
    } else if (ch == U'(') {
      ++level;
    } else if (ch == U')') {
      if (level == 0) break;
      --level;
    }
  }
  // The views below point into raw, which must stay alive until url and title are copied into the
  // tail.
  const std::string raw = chars_to_text(c, e + 2, d);
  const std::string_view dest = text::trim(raw);
  std::string_view url;
  std::string_view rest;
  const std::size_t gt = dest.find('>');
  // In angle brackets the url may hold spaces: "<my file.md>" gives "my file.md". Otherwise it
  // ends at the first space or tab, and what follows is tried as a title. If that is no valid
  // title, the link is still made, without one.
  if (dest.starts_with('<') && gt != std::string_view::npos) {
    url = dest.substr(1, gt - 1);
    rest = dest.substr(gt + 1);
  } else {
    const std::size_t cut = dest.find_first_of(" \t");
    url = dest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : dest.substr(cut);
  }
  LinkTail tail;
  tail.url = std::string(url);
  tail.title = parse_link_title(text::trim(rest));
  tail.children = parse_nested(c, p + 1, e, depth);
  c.position = d + 1;
  return tail;
}

std::vector<MdInline> strip_spans(std::vector<SpannedInline> spanned) {
  std::vector<MdInline> out;
  out.reserve(spanned.size());
  for (auto& s : spanned) out.push_back(std::move(s.node));
  return out;
}

// Nested content is parsed from its own copy of the characters; spans are dropped.
std::vector<MdInline> parse_nested(const InlineCursor& c, std::size_t from, std::size_t to, int depth) {
  if (depth >= kMaxNesting) return parse_nested(chars_to_text(c, from, to), depth);
  InlineCursor sub;
  sub.chars.assign(c.chars.begin() + static_cast<std::ptrdiff_t>(from), c.chars.begin() + static_cast<std::ptrdiff_t>(to));
  sub.offsets.reserve(to - from);
  // Offsets are rebased so that the copied part starts at byte 0, as in a text parsed by itself.
  const std::size_t base = c.offset(from);
  for (std::size_t i = from; i < to; ++i) sub.offsets.push_back(c.offsets[i] - base);
  sub.byte_length = c.offset(to) - base;
  return strip_spans(Parser(std::move(sub), depth).run());
}

std::vector<MdInline> parse_nested(std::string_view text, int depth) {
  if (depth >= kMaxNesting) {
    // Past the nesting bound the content is kept as it was written.
    std::vector<MdInline> out;
    if (!text.empty()) out.emplace_back(MdInline::Text{std::string(text)});
    return out;
  }
  return strip_spans(Parser(InlineCursor::from_text(text), depth).run());
}

}  // namespace

// Stores each character with the byte where it starts: "éa" in UTF-8 gives offsets 0 and 2 with a
// byte length of 3. Spans are later translated through this table.
InlineCursor InlineCursor::from_text(std::string_view text) {
  InlineCursor c;
  c.byte_length = text.size();
  c.chars.reserve(text.size());
  c.offsets.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    c.chars.push_back(text::decode_at(text, i, len));
    c.offsets.push_back(i);
    i += len;
  }
  return c;
}

std::vector<SpannedInline> parse_inline(InlineCursor cursor) { return Parser(std::move(cursor), 0).run(); }

std::vector<SpannedInline> parse_inline_text_spanned(std::string_view text) {
  return parse_inline(InlineCursor::from_text(text));
}

std::vector<MdInline> parse_inline_text(std::string_view text) { return parse_nested(text, 0); }

std::vector<std::vector<MdInline>> parse_inline_texts(std::vector<std::string> texts) {
  std::vector<std::vector<MdInline>> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(parse_inline_text(t));
  return out;
}

// The cursor must stand on "[". It ends up after the ")" on success and stays put otherwise. The
// children start at depth 1, as they would inside a top-level link.
std::optional<LinkTail> parse_link_tail(InlineCursor& cursor) { return Parser::link_tail(cursor, 1); }

// Accepts a title in double quotes, single quotes or parentheses and ignores whatever follows the
// first closing mark. Unquoted or unclosed input gives no title, while a pair of quotes with
// nothing between gives an empty one.
std::optional<std::string> parse_link_title(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return std::nullopt;
  char close = 0;
  if (t.front() == '"' || t.front() == '\'') {
    close = t.front();
  } else if (t.front() == '(') {
    close = ')';
  } else {
    return std::nullopt;
  }
  // Searching from index 1 keeps an opening quote from matching itself.
  const std::size_t end = t.find(close, 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(t.substr(1, end - 1));
}

}  // namespace md_parser::inline_
