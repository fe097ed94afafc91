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

; Prose: its inline markup is coloured by the inline grammar.
(paragraph (inline) @spell)
(pipe_table_cell) @spell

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
  (block_continuation)
] @punctuation.special

(task_list_marker_checked) @constant.builtin.boolean
(task_list_marker_unchecked) @constant.builtin.boolean

; Tables: the header row stands out, the delimiter row and pipes are marks.
(pipe_table_header (pipe_table_cell) @text.strong)
(pipe_table_delimiter_row) @punctuation.special
(pipe_table_delimiter_cell) @punctuation.special
[
  (pipe_table_align_left)
  (pipe_table_align_right)
] @punctuation.special
(pipe_table_header "|" @punctuation.special)
(pipe_table_row "|" @punctuation.special)

; Front matter (YAML between "---", TOML between "+++")
[
  (minus_metadata)
  (plus_metadata)
] @markup.raw.block

[
  (entity_reference)
  (numeric_character_reference)
] @constant.character.escape

(backslash_escape) @string.escape
(html_block) @tag
