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

void escape_char(std::string& out, char32_t c) {
  switch (c) {
    case U'\n': out += "<br>"; break;
    case U'"': out += "&quot;"; break;
    case U'&': out += "&amp;"; break;
    case U'\'': out += "&#039;"; break;
    case U'<': out += "&lt;"; break;
    case U'>': out += "&gt;"; break;
    default: text::append_utf8(out, c);
  }
}

// Literal text; outside links, bare http and https addresses become anchors.
std::string text_html(std::string_view s, bool in_link) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::string_view rest = s.substr(i);
    if (!in_link && (rest.starts_with("http://") || rest.starts_with("https://"))) {
      std::size_t end = i;
      while (end < s.size()) {
        std::size_t len = 0;
        if (is_url_stop(text::decode_at(s, end, len))) break;
        end += len;
      }
      std::size_t keep = end;
      while (keep > i && is_url_trailer(s[keep - 1])) --keep;
      const std::string url = escape_html(s.substr(i, keep - i));
      out += "<a href=\"" + url + "\">" + url + "</a>";
      out += escape_html(s.substr(keep, end - keep));
      i = end;
      continue;
    }
    std::size_t len = 0;
    const char32_t c = text::decode_at(s, i, len);
    escape_char(out, c);
    i += len;
  }
  return out;
}

std::string link_href(std::string_view url) {
  const std::string_view u = text::trim_start(url);
  if (u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") || u.starts_with('#') ||
      u.starts_with('/')) {
    return escape_html(url);
  }
  return "#";
}

std::string image_src(std::string_view url, const ImageBase& image_base) {
  if (url.starts_with("http://") || url.starts_with("https://") || url.starts_with("data:") ||
      url.starts_with('/') || !image_base) {
    return escape_html(url);
  }
  return escape_html(*image_base + std::string(url));
}

std::string nodes_html(const std::vector<MdInline>& nodes, const ImageBase& image_base, bool in_link);

std::string node_html(const MdInline& node, const ImageBase& image_base, bool in_link) {
  return std::visit(
      [&](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MdInline::Text>) {
          return text_html(n.text, in_link);
        } else if constexpr (std::is_same_v<T, MdInline::SoftBreak> || std::is_same_v<T, MdInline::HardBreak>) {
          return "<br>";
        } else if constexpr (std::is_same_v<T, MdInline::Code>) {
          return "<code>" + escape_html(n.text) + "</code>";
        } else if constexpr (std::is_same_v<T, MdInline::Emphasis>) {
          return "<em>" + nodes_html(n.children, image_base, in_link) + "</em>";
        } else if constexpr (std::is_same_v<T, MdInline::Strong>) {
          return "<strong>" + nodes_html(n.children, image_base, in_link) + "</strong>";
        } else if constexpr (std::is_same_v<T, MdInline::StrongEmphasis>) {
          return "<strong><em>" + nodes_html(n.children, image_base, in_link) + "</em></strong>";
        } else if constexpr (std::is_same_v<T, MdInline::Strikethrough>) {
          return "<strike>" + nodes_html(n.children, image_base, in_link) + "</strike>";
        } else if constexpr (std::is_same_v<T, MdInline::Link>) {
          // No bare-address anchors inside an anchor.
          return "<a href=\"" + link_href(n.url) + "\">" + nodes_html(n.children, image_base, true) + "</a>";
        } else if constexpr (std::is_same_v<T, MdInline::Image>) {
          return "<img src=\"" + image_src(n.url, image_base) + "\" alt=\"" + escape_html(plain_text(n.alt)) +
                 "\" />";
        } else if constexpr (std::is_same_v<T, MdInline::Html>) {
          return sanitize_raw_html(n.text);
        } else if constexpr (std::is_same_v<T, MdInline::InlineMath>) {
          return render_math_or_error(n.text, false);
        } else {
          return render_math_or_error(n.text, true);
        }
      },
      node.value);
}

std::string nodes_html(const std::vector<MdInline>& nodes, const ImageBase& image_base, bool in_link) {
  std::string out;
  for (const auto& n : nodes) out += node_html(n, image_base, in_link);
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string render_inline(const MdInline& node, const ImageBase& image_base) {
  return node_html(node, image_base, false);
}

std::string inlines_to_html(const std::vector<MdInline>& nodes, const ImageBase& image_base) {
  return nodes_html(nodes, image_base, false);
}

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

std::string plain_text(const std::vector<MdInline>& nodes) {
  std::string out;
  for (const auto& node : nodes) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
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
