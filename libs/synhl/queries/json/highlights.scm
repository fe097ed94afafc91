; JSON
(pair
  key: (string) @string.special.key)

(string) @string

(escape_sequence) @constant.character.escape

(number) @constant.numeric

[
  (true)
  (false)
] @constant.builtin.boolean

(null) @constant.builtin

(comment) @comment

["{" "}" "[" "]"] @punctuation.bracket

["," ":"] @punctuation.delimiter
