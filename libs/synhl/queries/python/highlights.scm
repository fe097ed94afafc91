(comment) @comment
(identifier) @variable
((identifier) @constructor
 (#match? @constructor "^[A-Z]"))
((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]*$"))
(function_definition name: (identifier) @function)
(class_definition name: (identifier) @type)
(call function: (identifier) @function.call)
(call function: (attribute attribute: (identifier) @function.method))
(attribute attribute: (identifier) @variable.other.member)
(decorator) @attribute
(parameters (identifier) @variable.parameter)
(string) @string
(escape_sequence) @constant.character.escape
[(integer) (float)] @constant.numeric
[(true) (false)] @constant.builtin.boolean
(none) @constant.builtin
[
  "and" "as" "assert" "async" "await" "break" "class" "continue" "def" "del" "elif" "else"
  "except" "finally" "for" "from" "global" "if" "import" "in" "is" "lambda" "nonlocal"
  "not" "or" "pass" "raise" "return" "try" "while" "with" "yield"
] @keyword
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ":" ";"] @punctuation.delimiter
