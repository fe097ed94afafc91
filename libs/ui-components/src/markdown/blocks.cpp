/*
 * Prepares paragraphs and tables of a markdown document for display. Images are either collected
 * from a paragraph's nodes or removed from a copy of them, so the two can be shown apart. For a
 * table, the column widths are fitted first, each row is then wrapped to those widths, and the
 * resulting lines can be padded to the same widths. Every width is counted in UTF-8 characters,
 * not bytes.
 */
#include "ui-components/markdown/blocks.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "ui/element/element.hpp"

namespace ui::markdown::blocks {

namespace {

std::size_t chars(std::string_view s) { return base::utf8::count(s); }

// The byte offset of character n (the end when there are fewer).
std::size_t byte_at(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    i = base::utf8::next_boundary(s, i);
    --n;
  }
  return i;
}

}  // namespace

// Looks at the top level and directly inside links, in order; an image inside emphasis is not
// found. The results point into the given nodes, which must outlive them and stay unchanged.
std::vector<ImageRef> paragraph_images(const std::vector<MdInline>& nodes) {
  std::vector<ImageRef> out;
  for (const auto& n : nodes) {
    if (const auto* img = n.get<MdInline::Image>()) {
      out.push_back({img, std::nullopt});
    } else if (const auto* link = n.get<MdInline::Link>()) {
      for (const auto& c : link->children)
        if (const auto* inner = c.get<MdInline::Image>()) out.push_back({inner, link->url});
    }
  }
  return out;
}

// Top level only: unlike paragraph_images, an image inside a link is not returned.
std::vector<const MdInline::Image*> images_in(const std::vector<MdInline>& nodes) {
  std::vector<const MdInline::Image*> out;
  for (const auto& n : nodes)
    if (const auto* img = n.get<MdInline::Image>()) out.push_back(img);
  return out;
}

// Builds a new list and leaves the input alone. It reaches as deep as paragraph_images, so an
// image inside emphasis stays in place.
std::vector<MdInline> strip_images(const std::vector<MdInline>& nodes) {
  std::vector<MdInline> out;
  for (const auto& n : nodes) {
    if (n.get<MdInline::Image>() != nullptr) continue;
    if (const auto* link = n.get<MdInline::Link>()) {
      MdInline::Link copy{{}, link->url, link->title};
      for (const auto& c : link->children)
        if (c.get<MdInline::Image>() == nullptr) copy.children.push_back(c);
      // A link that held nothing but images would have no text left, so it is dropped.
      if (!copy.children.empty()) out.push_back(std::move(copy));
      continue;
    }
    out.push_back(n);
  }
  return out;
}

// Words are gathered into a line until the next one, with its space, would pass the width. A
// longer word starts on a fresh line and is cut into full pieces: "abcdefgh" at width 3 gives
// "abc", "def" and "gh", and "gh" stays open for following words.
std::vector<std::string> wrap_text(std::string_view text, std::uint64_t width) {
  const std::uint64_t w = width == 0 ? 1 : width;
  std::vector<std::string> lines;
  std::string line;
  std::uint64_t line_len = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t sp = text.find(' ', pos);
    const std::string_view word = text.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
    // One past the end stops the loop after the last word, while a position equal to the size is
    // still a valid, empty search.
    pos = sp == std::string_view::npos ? text.size() + 1 : sp + 1;
    // Runs of spaces produce empty words; skipping them collapses the run.
    if (word.empty()) continue;
    const std::uint64_t n = chars(word);
    if (n <= w) {
      if (line_len == 0) {
        line = std::string(word);
        line_len = n;
      } else if (line_len + 1 + n <= w) {
        line += ' ';
        line += word;
        line_len += 1 + n;
      } else {
        lines.push_back(std::move(line));
        line = std::string(word);
        line_len = n;
      }
      continue;
    }
    if (line_len > 0) {
      lines.push_back(std::move(line));
      line.clear();
      line_len = 0;
    }
    std::string_view rest = word;
    std::uint64_t left = n;
    // Strictly greater, so the remainder always has at least one character and line_len stays
    // above 0 for a line with text.
    while (left > w) {
      const std::size_t cut = byte_at(rest, w);
      lines.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
      left -= w;
    }
    line = std::string(rest);
    line_len = left;
  }
  // Added even when empty, so blank text still yields one line.
  lines.push_back(std::move(line));
  return lines;
}

// Each column starts at its longest cell, capped at the available width; the header decides how
// many columns there are. With 20 available, widths 15 and 10 shrink to 10 and 10.
std::vector<std::uint64_t> column_widths(const std::vector<std::string>& header,
                                         const std::vector<std::vector<std::string>>& rows, std::uint64_t columns,
                                         std::uint64_t available) {
  std::vector<std::uint64_t> widths;
  for (const auto& h : header) widths.push_back(std::min<std::uint64_t>(chars(h), available));
  const std::uint64_t n = std::min<std::uint64_t>(columns, widths.size());
  for (const auto& row : rows)
    for (std::uint64_t i = 0; i < n && i < row.size(); ++i)
      widths[i] = std::max(widths[i], std::min<std::uint64_t>(chars(row[i]), available));
  auto sum = [&] {
    std::uint64_t s = 0;
    for (auto w : widths) s += w;
    return s;
  };
  while (sum() > available) {
    std::optional<std::size_t> widest;
    // Takes one character per pass from the widest column, the rightmost on a tie. Only columns of
    // 7 or more shrink, so none is pushed below 6 and the total may stay above the available
    // width.
    for (std::size_t i = 0; i < widths.size(); ++i)
      if (widths[i] >= 7 && (!widest || widths[i] >= widths[*widest])) widest = i;
    if (!widest) break;
    --widths[*widest];
  }
  return widths;
}

// One list of lines per column. A missing cell becomes a single empty line, cells beyond the
// widths are ignored, and the lists may differ in length.
std::vector<std::vector<std::string>> wrap_row(const std::vector<std::string>& cells,
                                               const std::vector<std::uint64_t>& widths) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t c = 0; c < widths.size(); ++c)
    out.push_back(wrap_text(c < cells.size() ? std::string_view(cells[c]) : std::string_view(), widths[c]));
  return out;
}

// Text already at or over the width is returned unpadded. An odd remainder when centring goes to
// the right: 5 spaces split into 2 before and 3 after.
std::string pad_cell(std::string_view text, std::uint64_t width, std::uint8_t alignment) {
  const std::uint64_t len = chars(text);
  const std::uint64_t pad = len >= width ? 0 : width - len;
  std::uint64_t before = 0;
  if (alignment == 2) {
    before = pad / 2;
  } else if (alignment == 3) {
    before = pad;
  }
  return std::string(before, ' ') + std::string(text) + std::string(pad - before, ' ');
}

}  // namespace ui::markdown::blocks
