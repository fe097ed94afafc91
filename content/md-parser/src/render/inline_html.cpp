/*
 * Renders inline nodes as HTML, appending to one output string. render_inline and inlines_to_html
 * start with in_link false; node_html and nodes_html then call each other through nested nodes,
 * and a Link sets the flag for its children so that text_html makes no anchors inside it. URLs,
 * code and alt text are escaped here, raw HTML goes through sanitize_raw_html, and math through
 * render_math_or_error.
 */
#include <array>

#include "encoding/text.hpp"
#include "md-parser/math/mathml.hpp"
#include "md-parser/render/html.hpp"
#include "md-parser/text.hpp"

namespace md_parser::render {
namespace {

using encoding::escape_html;

bool is_url_stop(char32_t c) { return text::is_white_space(c) || c == U'"' || c == U')' || c == U'<' || c == U']'; }
bool is_url_trailer(char c) { return std::string_view("!),.:;?").find(c) != std::string_view::npos; }

// Literal text; outside links, bare http and https addresses become anchors.
void text_html(std::string& out, std::string_view s, bool in_link) {
  out.reserve(out.size() + s.size() + s.size() / 8);
  std::size_t plain_from = 0;  // start of bytes copied as they are
  // Appends the pending bytes before to but leaves plain_from alone; callers move it past whatever
  // they write instead.
  const auto copy_plain = [&](std::size_t to) {
    out.append(s, plain_from, to - plain_from);
  };
  for (std::size_t i = 0; i < s.size();) {
    // Unsigned, so bytes from 0x80 up fail the ASCII test below even where char is signed.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 'h' && !in_link) {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with("http://") || rest.starts_with("https://")) {
        copy_plain(i);
        std::size_t end = i;
        // Decodes whole characters because a stop can be multi-byte white space.
        while (end < s.size()) {
          std::size_t len = 0;
          if (is_url_stop(text::decode_at(s, end, len))) break;
          end += len;
        }
        // Closing punctuation is given back to the text: an address followed by "?!" ends before
        // both signs, which are then written after the anchor.
        std::size_t keep = end;
        while (keep > i && is_url_trailer(s[keep - 1])) --keep;
        const std::string url = escape_html(s.substr(i, keep - i));
        out.append("<a href=\"").append(url).append("\">").append(url).append("</a>");
        out += escape_html(s.substr(keep, end - keep));
        // The address and its trailing signs are already written, so scanning and the next plain
        // run both resume at end.
        i = end;
        plain_from = i;
        continue;
      }
    }
    const char* entity = nullptr;
    switch (b) {
      case '\n': entity = "<br>"; break;
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&#039;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: break;
    }
    if (entity != nullptr) {
      copy_plain(i);
      out += entity;
      plain_from = ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Multi-byte characters are copied when valid; a broken sequence is written as U+FFFD.
    std::size_t len = 0;
    // decode_at gives U+FFFD for a broken sequence as well as for a real U+FFFD in the text; the
    // starts_with test tells them apart, and the real one stays in the plain run.
    if (text::decode_at(s, i, len) == 0xFFFD && !s.substr(i).starts_with("\uFFFD")) {
      copy_plain(i);
      text::append_utf8(out, U'\uFFFD');
      plain_from = i + len;
    }
    i += len;
  }
  copy_plain(s.size());
}

// Leading white space is skipped for the test but kept in the result. Schemes are matched in lower
// case, and a URL outside the list, a relative path included, becomes "#".
std::string link_href(std::string_view url) {
  const std::string_view u = text::trim_start(url);
  if (u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") || u.starts_with('#') ||
      u.starts_with('/')) {
    return escape_html(url);
  }
  return "#";
}

// The base is put directly in front with no separator: "img/" and "a.png" give "img/a.png".
// Escaping comes after the join and so covers the base too.
std::string image_src(std::string_view url, const ImageBase& image_base) {
  if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("data:") ||
      url.starts_with('/') || !image_base) {
    return escape_html(url);
  }
  return escape_html(*image_base + std::string(url));
}

void nodes_html(std::string& out, const std::vector<MdInline>& nodes, const ImageBase& image_base, bool in_link);

// Works for node types with a children member; in_link is passed on so that emphasis inside a link
// still makes no anchors from bare addresses.
template <class Node>
void wrapped(std::string& out, const char* open, const Node& n, const char* close, const ImageBase& image_base,
             bool in_link) {
  out += open;
  nodes_html(out, n.children, image_base, in_link);
  out += close;
}

void node_html(std::string& out, const MdInline& node, const ImageBase& image_base, bool in_link) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MdInline::Text>) {
          text_html(out, n.text, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::SoftBreak> || std::is_same_v<T, MdInline::HardBreak>) {
          out += "<br>";
        } else if constexpr (std::is_same_v<T, MdInline::Code>) {
          out.append("<code>").append(escape_html(n.text)).append("</code>");
        } else if constexpr (std::is_same_v<T, MdInline::Emphasis>) {
          wrapped(out, "<em>", n, "</em>", image_base, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::Strong>) {
          wrapped(out, "<strong>", n, "</strong>", image_base, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::StrongEmphasis>) {
          wrapped(out, "<strong><em>", n, "</em></strong>", image_base, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::Strikethrough>) {
          wrapped(out, "<strike>", n, "</strike>", image_base, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::Link>) {
          // No bare-address anchors inside an anchor.
          out.append("<a href=\"").append(link_href(n.url)).append("\">");
          nodes_html(out, n.children, image_base, true);
          out += "</a>";
        } else if constexpr (std::is_same_v<T, MdInline::Image>) {
          out.append("<img src=\"").append(image_src(n.url, image_base)).append("\" alt=\"");
          // plain_text drops formatting inside the alt text, since an attribute cannot hold
          // elements.
          out.append(escape_html(plain_text(n.alt))).append("\" />");
        } else if constexpr (std::is_same_v<T, MdInline::Html>) {
          out += sanitize_raw_html(n.text);
        } else if constexpr (std::is_same_v<T, MdInline::InlineMath>) {
          out += render_math_or_error(n.text, false);
        } else {
          out += render_math_or_error(n.text, true);
        }
      },
      node.value);
}

void nodes_html(std::string& out, const std::vector<MdInline>& nodes, const ImageBase& image_base, bool in_link) {
  for (const auto& n : nodes) node_html(out, n, image_base, in_link);
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string render_inline(const MdInline& node, const ImageBase& image_base) {
  std::string out;
  node_html(out, node, image_base, false);
  return out;
}

std::string inlines_to_html(const std::vector<MdInline>& nodes, const ImageBase& image_base) {
  std::string out;
  nodes_html(out, nodes, image_base, false);
  return out;
}

// Successful output is returned as it is. On failure the trimmed source is kept in data-expression
// and the error text is shown, both escaped.
std::string render_math_or_error(std::string_view formula, bool display_block) {
  auto html = math::render_math_html(formula, display_block);
  if (html) return std::move(*html);
  return "<span class=\"math-error\" data-expression=\"" + escape_html(text::trim(formula)) + "\">Error: " +
         escape_html(html.error().text()) + "</span>";
}

std::string sanitize_raw_html(std::string_view html) {
  static constexpr std::array<std::string_view, 8> kBlocked{"link", "meta", "head", "html",
                                                            "body", "base", "script", "style"};
  for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    if (i < html.size() && html[i] == '/') ++i;
    // Collects the ASCII letters and digits after "<" or "</" in lower case. The name must equal a
    // list entry in full: a closing STYLE tag matches "style", while "header" does not match
    // "head".
    std::string name;
    while (i < html.size() && is_ascii_alnum(html[i])) {
      const char c = html[i++];
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    for (const auto blocked : kBlocked) {
      if (name == blocked) return escape_html(html);
    }
  }
  return std::string(html);
}

// Returns text without escaping, so a caller that puts it into HTML escapes it first, as node_html
// does for alt.
std::string plain_text(const std::vector<MdInline>& nodes) {
  std::string out;
  for (const auto& node : nodes) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          // Breaks and images are named first; other nodes are told apart by whether they have
          // children. A link thus gives its label without the URL, and code and math give their
          // source text.
          if constexpr (std::is_same_v<T, MdInline::SoftBreak> || std::is_same_v<T, MdInline::HardBreak>) {
            out += '\n';
          } else if constexpr (std::is_same_v<T, MdInline::Image>) {
            out += plain_text(n.alt);
          } else if constexpr (requires { n.children; }) {
            out += plain_text(n.children);
          } else {
            out += n.text;
          }
        },
        node.value);
  }
  return out;
}

}  // namespace md_parser::render
