/*
 * Renders block records as an HTML fragment. The two to_html entry points feed blocks_to_html,
 * which concatenates the output of render_block in document order; block quotes and list items
 * call back into it, so recursion follows the nesting of the document. Inline content is passed to
 * inlines_to_html with the same image_base. Math and diagram failures turn into markup in the
 * output, so callers get no error to handle.
 */
#include <fmt/format.h>

#include "encoding/text.hpp"
#include "md-parser/render/html.hpp"
#include "md-parser/text.hpp"

namespace md_parser::render {
namespace {

using encoding::escape_html;

constexpr std::string_view kOpenBox =
    R"(<svg class="icon-checkbox" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="3" y="3" width="18" height="18" rx="3"></rect></svg>)";
constexpr std::string_view kTickedBox =
    R"(<svg class="icon-checkbox" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="3" y="3" width="18" height="18" rx="3"></rect><path d="M8 12l3 3 5-6"></path></svg>)";
// Ties the lengths to the markup, so an edit of either icon must update its number. The
// difference, 31 bytes, is the path element that draws the tick.
static_assert(kOpenBox.size() == 178 && kTickedBox.size() == 209);

// Inserts its argument as it stands, so callers pass escaped text or a fixed phrase without
// special characters.
std::string diag_error(std::string_view escaped) { return "<pre class=\"diag-error\">" + std::string(escaped) + "</pre>"; }

std::string render_fence(const MdBlock::CodeBlock& block) {
  // info is compared whole, so "math" followed by more words is shown as code. A block without
  // info matches neither name and gets the bare class "language-".
  if (block.info == "math") return render_math_fence(block.code);
  if (block.info == "diag") {
    auto svg = diagram_svg(block.code);
    if (!svg) return diag_error(escape_html(svg.error().text()));
    // The SVG is returned unescaped; one of nothing but white space is replaced by a visible
    // message.
    if (text::trim(*svg).empty()) return diag_error("Diagram rendered empty");
    return std::move(*svg);
  }
  return "<pre><code class=\"language-" + escape_html(block.info.value_or("")) + "\">" + escape_html(block.code) +
         "</code></pre>";
}

}  // namespace

std::string to_html(const std::vector<MdBlock>& blocks) { return blocks_to_html(blocks, std::nullopt); }

std::string to_html_with_image_base(const std::vector<MdBlock>& blocks, ImageBase image_base) {
  return blocks_to_html(blocks, image_base);
}

std::string blocks_to_html(const std::vector<MdBlock>& blocks, const ImageBase& image_base) {
  std::string out;
  for (const auto& b : blocks) out += render_block(b, image_base);
  return out;
}

std::string render_block(const MdBlock& block, const ImageBase& image_base) {
  return std::visit(
      [&](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MdBlock::Heading>) {
          // fmt prints std::uint8_t as a number, and {0} reuses it in the closing tag: level 2
          // gives an h2 element.
          return fmt::format("<h{0}>{1}</h{0}>", b.level, inlines_to_html(b.content, image_base));
        } else if constexpr (std::is_same_v<T, MdBlock::Paragraph>) {
          return "<p>" + inlines_to_html(b.content, image_base) + "</p>";
        } else if constexpr (std::is_same_v<T, MdBlock::BlockQuote>) {
          return "<blockquote>" + blocks_to_html(b.blocks, image_base) + "</blockquote>";
        } else if constexpr (std::is_same_v<T, MdBlock::CodeBlock>) {
          return render_fence(b);
        } else if constexpr (std::is_same_v<T, MdBlock::BulletList>) {
          return render_list("ul", b.items, image_base);
        } else if constexpr (std::is_same_v<T, MdBlock::OrderedList>) {
          return render_list("ol", b.items, image_base);
        } else if constexpr (std::is_same_v<T, MdBlock::Rule>) {
          return "<hr>";
        } else if constexpr (std::is_same_v<T, MdBlock::Table>) {
          return "<table><thead><tr>" + table_header_cells(b.header, image_base) + "</tr></thead><tbody>" +
                 table_body_rows(b.rows, image_base) + "</tbody></table>";
        } else if constexpr (std::is_same_v<T, MdBlock::HtmlBlock>) {
          return sanitize_raw_html(b.html);
        } else {
          // MathBlock is what remains; a new alternative of Value would end up here and fail to
          // compile unless it had a suitable formula member.
          return render_math_or_error(b.formula, true);
        }
      },
      block.value);
}

std::string render_list(std::string_view tag, const std::vector<MdListItem>& items, const ImageBase& image_base) {
  bool tasks = false;
  // One task item is enough to give the whole list the task-list class.
  for (const auto& item : items) tasks = tasks || item.checked.has_value();
  return fmt::format("<{0}{1}>{2}</{0}>", tag, tasks ? " class=\"task-list\"" : "",
                     render_list_items(items, image_base));
}

std::string render_list_items(const std::vector<MdListItem>& items, const ImageBase& image_base) {
  std::string out;
  for (const auto& item : items) {
    const std::string content = render_list_item(item, image_base);
    // Tests whether the optional holds a value, so an open task (false) still gets a box; the
    // value itself picks the icon below.
    if (!item.checked) {
      out += "<li>" + content + "</li>";
    } else {
      out += "<li class=\"task-list-item\">";
      out += *item.checked ? kTickedBox : kOpenBox;
      out += " " + content + "</li>";
    }
  }
  return out;
}

std::string render_list_item(const MdListItem& item, const ImageBase& image_base) {
  // An item without blocks gives an empty li, and front() below needs at least one block.
  if (item.blocks.empty()) return {};
  const auto* first = std::get_if<MdBlock::Paragraph>(&item.blocks.front().value);
  if (first == nullptr) return blocks_to_html(item.blocks, image_base);
  // Tight items: the first paragraph loses its element.
  std::string out = inlines_to_html(first->content, image_base);
  for (std::size_t i = 1; i < item.blocks.size(); ++i) out += render_block(item.blocks[i], image_base);
  return out;
}

std::string render_math_fence(std::string_view code) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // Blank lines separate formulas: "a\n\nb" gives two display formulas, while a separating line
    // that holds a space does not split. Four newlines in a row leave an empty middle piece, which
    // is skipped.
    const std::size_t cut = code.find("\n\n", start);
    const std::string_view piece = code.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!text::trim(piece).empty()) out += render_math_or_error(piece, true);
    if (cut == std::string_view::npos) break;
    // cut + 2 is at most code.size(), so a trailing blank line leaves an empty last piece and
    // substr stays in range.
    start = cut + 2;
  }
  return out;
}

std::string table_header_cells(const std::vector<MdBlock::Cell>& header, const ImageBase& image_base) {
  std::string out;
  for (const auto& cell : header) out += "<th>" + inlines_to_html(cell, image_base) + "</th>";
  return out;
}

std::string table_body_rows(const std::vector<MdBlock::Row>& rows, const ImageBase& image_base) {
  std::string out;
  for (const auto& row : rows) out += "<tr>" + table_row_cells(row, image_base) + "</tr>";
  return out;
}

// The row's own cell count decides the number of td elements; it is not compared with the header.
std::string table_row_cells(const MdBlock::Row& row, const ImageBase& image_base) {
  std::string out;
  for (const auto& cell : row) out += "<td>" + inlines_to_html(cell, image_base) + "</td>";
  return out;
}

}  // namespace md_parser::render
