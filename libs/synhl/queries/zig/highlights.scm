(comment) @comment
(identifier) @variable
(builtin_identifier) @function.builtin
(string) @string
(escape_sequence) @constant.character.escape
(integer) @constant.numeric.integer
(float) @constant.numeric.float
(boolean) @constant.builtin.boolean
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
