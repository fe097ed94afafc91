/*
 * Flattens a tree of markdown inline nodes into a list of styled runs, and turns runs into spans
 * for display. The walk carries the style downwards and adds to it at each container, so a run
 * ends up with everything that surrounds it. Plain text is the same walk with the styles thrown
 * away, and image descriptions go through it as well. Display then reduces the style flags to
 * colours and decorations.
 */
#include "ui-components/markdown/inline.hpp"

#include "base/utf8.hpp"
#include "fuzzy/text.hpp"
#include "ui-components/math/pieces.hpp"

namespace ui::markdown::inline_ {

namespace {

// The style is passed by value, so a change made for one node's children does not leak to its
// siblings. Strong text inside emphasis yields a run with both bold and italic set.
void walk(const std::vector<MdInline>& nodes, InlineStyle style, const InlineOptions& o, std::vector<InlineRun>& out) {
  for (const MdInline& n : nodes) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, MdInline::Text>) {
            out.push_back({v.text, std::nullopt, style});
          } else if constexpr (std::is_same_v<V, MdInline::SoftBreak>) {
            out.push_back({" ", std::nullopt, style});
          } else if constexpr (std::is_same_v<V, MdInline::HardBreak>) {
            out.push_back({"\n", std::nullopt, style});
          } else if constexpr (std::is_same_v<V, MdInline::Code>) {
            auto s = style;
            s.code = true;
            out.push_back({v.text, std::nullopt, s});
          } else if constexpr (std::is_same_v<V, MdInline::Emphasis>) {
            auto s = style;
            s.italic = true;
            walk(v.children, s, o, out);
          } else if constexpr (std::is_same_v<V, MdInline::Strong>) {
            auto s = style;
            s.bold = true;
            walk(v.children, s, o, out);
          } else if constexpr (std::is_same_v<V, MdInline::StrongEmphasis>) {
            auto s = style;
            s.bold = s.italic = true;
            walk(v.children, s, o, out);
          } else if constexpr (std::is_same_v<V, MdInline::Strikethrough>) {
            auto s = style;
            s.strikethrough = true;
            walk(v.children, s, o, out);
          } else if constexpr (std::is_same_v<V, MdInline::Link>) {
            auto s = style;
            s.link = true;
            const std::size_t from = out.size();
            walk(v.children, s, o, out);
            // The address is filled in after the children are walked, so it reaches runs at any
            // depth, images included, and replaces one set by a nested link.
            for (std::size_t i = from; i < out.size(); ++i) out[i].link = v.url;
          } else if constexpr (std::is_same_v<V, MdInline::Image>) {
            auto s = style;
            s.image = true;
            // The description is flattened to a single string before labelling, so formatting
            // inside it is lost and the image is always one run.
            out.push_back({o.image_label(plain_text(v.alt, o)), std::nullopt, s});
          } else if constexpr (std::is_same_v<V, MdInline::Html>) {
            std::string t = o.strip_html ? strip_tags(v.text) : v.text;
            // Markup such as "<br>" is empty once stripped and gets no run.
            if (!t.empty()) out.push_back({std::move(t), std::nullopt, style});
          } else {  // InlineMath, DisplayMath
            auto s = style;
            s.math = true;
            std::string t = v.text;
            if (o.render_math) {
              // When the formula cannot be parsed, its source text is shown, still marked as math.
              if (auto markup = math::parse_for_layout(v.text)) t = std::move(*markup);
            }
            out.push_back({std::move(t), std::nullopt, s});
          }
        },
        n.value);
  }
}

}  // namespace

std::vector<InlineRun> inline_runs(const std::vector<MdInline>& nodes, InlineStyle style, const InlineOptions& options) {
  std::vector<InlineRun> out;
  walk(nodes, style, options, out);
  return out;
}

// Soft breaks count as a space and hard breaks as a newline, since the walk emits them as runs.
std::string plain_text(const std::vector<MdInline>& nodes, const InlineOptions& options) {
  std::string out;
  join_run_texts(inline_runs(nodes, InlineStyle{}, options), out);
  return out;
}

// Drops everything from a "<" up to the next ">", then trims: "<b> x </b>" gives "x". A ">"
// outside a tag is dropped as well, and an unclosed "<" removes the rest.
std::string strip_tags(std::string_view html) {
  std::string kept;
  bool inside = false;
  for (char c : html) {
    if (c == '<') {
      inside = true;
    } else if (c == '>') {
      inside = false;
    } else if (!inside) {
      kept += c;
    }
  }
  // Trim Unicode white space at both ends.
  std::size_t start = 0, end = kept.size();
  // White space can take several bytes, so trimming moves by whole characters. If all of it is
  // white space, start meets end and the second loop does not run.
  while (start < end) {
    const auto d = fuzzy::text::decode(kept, start);
    if (!base::utf8::is_white_space(d.cp)) break;
    start += d.len;
  }
  while (end > start) {
    // Steps back to the first byte of the last character, never before start.
    const std::size_t p = base::utf8::char_start(kept, end - 1, start);
    if (!base::utf8::is_white_space(fuzzy::text::decode(kept, p).cp)) break;
    end = p;
  }
  return kept.substr(start, end - start);
}

// Copies the text into the arena, so the span does not depend on the run but is valid only as long
// as the arena's memory.
TextSpan run_span(FrameArena& arena, const InlineRun& run, const runtime::Theme& theme,
                  std::optional<element::Color> default_color) {
  TextSpan s;
  s.text = arena.copy(run.text);
  s.bold = run.style.bold;
  s.italic = run.style.italic;
  s.strikethrough = run.style.strikethrough;
  // The first match wins: code inside a link gets the code colours and no underline, and the
  // default colour applies only to runs with none of these four flags.
  if (run.style.code || run.style.math) {
    s.background = theme.surface;
    s.color = theme.amber;
  } else if (run.style.link || run.style.image) {
    s.color = theme.accent;
    s.underline = true;
  } else if (default_color) {
    s.color = default_color;
  }
  return s;
}

element::TextSpan element_span(const TextSpan& s) {
  element::TextSpan e;
  e.text = s.text;
  e.color = s.color;
  // The background of a code or math span is carried over as the element's highlight.
  e.highlight = s.background;
  e.bold = s.bold;
  e.italic = s.italic;
  e.underline = s.underline;
  return e;
}

}  // namespace ui::markdown::inline_

namespace ui::markdown {

// Appends to whatever the string already holds; it is not cleared first.
void join_run_texts(std::vector<inline_::InlineRun> runs, std::string& out) {
  for (const auto& r : runs) out += r.text;
}

}  // namespace ui::markdown
