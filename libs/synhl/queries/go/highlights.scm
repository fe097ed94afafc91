(comment) @comment
(identifier) @variable
(field_identifier) @variable.other.member
(type_identifier) @type
(package_identifier) @namespace
(function_declaration name: (identifier) @function)
(method_declaration name: (field_identifier) @function.method)
(call_expression function: (identifier) @function.call)
(call_expression function: (selector_expression field: (field_identifier) @function.method))
[(interpreted_string_literal) (raw_string_literal)] @string
(rune_literal) @constant.character
(escape_sequence) @constant.character.escape
[(int_literal) (float_literal) (imaginary_literal)] @constant.numeric
[(true) (false)] @constant.builtin.boolean
(nil) @constant.builtin
[
  "break" "case" "chan" "const" "continue" "default" "defer" "else" "fallthrough" "for"
  "func" "go" "goto" "if" "import" "interface" "map" "package" "range" "return" "select"
  "struct" "switch" "type" "var"
] @keyword
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ";" ":"] @punctuation.delimiter
