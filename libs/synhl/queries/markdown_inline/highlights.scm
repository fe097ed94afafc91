; Markdown inline content
(code_span) @markup.raw.inline
(code_span_delimiter) @punctuation.delimiter

(emphasis) @text.emphasis
(strong_emphasis) @text.strong
(emphasis_delimiter) @punctuation.delimiter

[
  (link_destination)
  (uri_autolink)
] @text.uri

[
  (link_label)
  (link_text)
  (image_description)
] @text.reference

(link_title) @text.literal

[
  (backslash_escape)
  (hard_line_break)
] @string.escape

(image ["!" "[" "]" "(" ")"] @punctuation.delimiter)
(inline_link ["[" "]" "(" ")"] @punctuation.delimiter)
(shortcut_link ["[" "]"] @punctuation.delimiter)
