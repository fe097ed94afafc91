; TOML

; Keys: the table headers stand out from the keys of pairs. A dotted key is
; taken whole, at any depth of nesting.
(pair (bare_key) @string.special.key)
(pair (quoted_key) @string.special.key)
(pair (dotted_key) @string.special.key)
(table (bare_key) @type)
(table (quoted_key) @type)
(table (dotted_key) @type)
(table_array_element (bare_key) @type)
(table_array_element (quoted_key) @type)
(table_array_element (dotted_key) @type)
(dotted_key "." @punctuation.delimiter)

; Values
(string) @string
(escape_sequence) @constant.character.escape
(integer) @constant.numeric.integer
(float) @constant.numeric.float
(boolean) @constant.builtin.boolean
[
  (offset_date_time)
  (local_date_time)
  (local_date)
  (local_time)
] @constant

(comment) @comment.line

; Punctuation
[
  "["
  "]"
  "[["
  "]]"
  "{"
  "}"
] @punctuation.bracket
[
  "."
  ","
] @punctuation.delimiter
"=" @operator
