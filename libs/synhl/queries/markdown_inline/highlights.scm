; Markdown inline content
(code_span) @markup.raw.inline
(code_span_delimiter) @punctuation.delimiter

(emphasis) @text.emphasis
(strong_emphasis) @text.strong
(strikethrough) @comment.unused
(emphasis_delimiter) @punctuation.delimiter

[
  (link_destination)
  (uri_autolink)
  (email_autolink)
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

[
  (entity_reference)
  (numeric_character_reference)
] @constant.character.escape

(html_tag) @tag

; TeX between dollar signs
(latex_block) @markup.raw.inline
(latex_span_delimiter) @punctuation.delimiter

(image ["!" "[" "]" "(" ")"] @punctuation.delimiter)
(inline_link ["[" "]" "(" ")"] @punctuation.delimiter)
(full_reference_link ["[" "]"] @punctuation.delimiter)
(collapsed_reference_link ["[" "]"] @punctuation.delimiter)
(shortcut_link ["[" "]"] @punctuation.delimiter)
