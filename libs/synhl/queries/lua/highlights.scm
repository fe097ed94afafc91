(comment) @comment
(string) @string
(escape_sequence) @constant.character.escape
(number) @constant.numeric
[(true) (false)] @constant.builtin.boolean
(nil) @constant.builtin
(identifier) @variable
(function_declaration name: (identifier) @function)
(function_call name: (identifier) @function.call)
[
  "and" "do" "else" "elseif" "end" "for" "function" "goto" "if" "in" "local"
  "not" "or" "repeat" "return" "then" "until" "while"
] @keyword
(break_statement) @keyword
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ";" ":"] @punctuation.delimiter
