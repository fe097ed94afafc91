(comment) @comment
(identifier) @variable
(block (identifier) @type)
(attribute (identifier) @variable.other.member)
(function_call (identifier) @function.call)
(string_lit) @string
(template_literal) @string
(numeric_lit) @constant.numeric
(bool_lit) @constant.builtin.boolean
(null_lit) @constant.builtin
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
