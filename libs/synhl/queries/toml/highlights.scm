(comment) @comment
(bare_key) @string.special.key
(quoted_key) @string.special.key
(string) @string
(escape_sequence) @constant.character.escape
(integer) @constant.numeric.integer
(float) @constant.numeric.float
(boolean) @constant.builtin.boolean
[(offset_date_time) (local_date_time) (local_date) (local_time)] @constant
["[" "]" "[[" "]]" "{" "}"] @punctuation.bracket
["." "," "="] @punctuation.delimiter
