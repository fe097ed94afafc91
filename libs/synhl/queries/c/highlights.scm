(comment) @comment
(identifier) @variable
(field_identifier) @variable.other.member
(type_identifier) @type
(primitive_type) @type.builtin
(sized_type_specifier) @type.builtin
(function_declarator declarator: (identifier) @function)
(call_expression function: (identifier) @function.call)
(call_expression function: (field_expression field: (field_identifier) @function.method))
((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))
[(string_literal) (system_lib_string)] @string
(char_literal) @constant.character
(escape_sequence) @constant.character.escape
(number_literal) @constant.numeric
[(true) (false)] @constant.builtin.boolean
(null) @constant.builtin
(preproc_directive) @keyword.directive
["#include" "#define" "#if" "#ifdef" "#ifndef" "#else" "#elif" "#endif"] @keyword.directive
[
  "break" "case" "const" "continue" "default" "do" "else" "enum" "extern" "for" "goto"
  "if" "inline" "return" "sizeof" "static" "struct" "switch" "typedef" "union" "volatile" "while"
] @keyword
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ";" ":"] @punctuation.delimiter
["=" "==" "!=" "<" "<=" ">" ">=" "+" "-" "*" "/" "%" "&" "|" "^" "!" "~" "&&" "||" "->" "++" "--"] @operator
