; Markdown blocks
(atx_heading (inline) @text.title)
(setext_heading (paragraph) @text.title)

[
  (atx_h1_marker)
  (atx_h2_marker)
  (atx_h3_marker)
  (atx_h4_marker)
  (atx_h5_marker)
  (atx_h6_marker)
  (setext_h1_underline)
  (setext_h2_underline)
] @punctuation.special

(fenced_code_block) @markup.raw.block
(indented_code_block) @markup.raw.block

(fenced_code_block_delimiter) @punctuation.bracket
(info_string (language) @label)

(link_title) @text.literal
(link_destination) @text.uri
(link_label) @text.reference

[
  (list_marker_plus)
  (list_marker_minus)
  (list_marker_star)
  (list_marker_dot)
  (list_marker_parenthesis)
  (thematic_break)
  (block_quote_marker)
] @punctuation.special

(task_list_marker_checked) @constant.builtin.boolean
(task_list_marker_unchecked) @constant.builtin.boolean

(backslash_escape) @string.escape
(html_block) @tag
