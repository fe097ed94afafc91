; Rust

(identifier) @variable

((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))

((identifier) @type
 (#match? @type "^[A-Z]"))

(type_identifier) @type
(primitive_type) @type.builtin
(field_identifier) @variable.other.member
(shorthand_field_identifier) @variable.other.member
(lifetime (identifier) @label)
(label (identifier) @label)

(self) @variable.builtin
(mutable_specifier) @keyword.storage.modifier.mut

(parameter pattern: (identifier) @variable.parameter)
(closure_parameters (identifier) @variable.parameter)

(function_item name: (identifier) @function)
(function_signature_item name: (identifier) @function)

(call_expression
  function: (identifier) @function.call)
(call_expression
  function: (field_expression
    field: (field_identifier) @function.method))
(call_expression
  function: (scoped_identifier
    name: (identifier) @function.call))
(generic_function
  function: (identifier) @function.call)

(macro_invocation
  macro: (identifier) @function.macro
  "!" @function.macro)
(macro_definition name: (identifier) @function.macro)

(scoped_identifier
  path: (identifier) @namespace)
(scoped_type_identifier
  path: (identifier) @namespace)
(mod_item name: (identifier) @namespace)

(attribute_item) @attribute
(inner_attribute_item) @attribute

[
  (line_comment)
  (block_comment)
] @comment

(line_comment (doc_comment)) @comment.line.documentation
(block_comment (doc_comment)) @comment.block.documentation

[
  (string_literal)
  (raw_string_literal)
] @string
(char_literal) @constant.character
(escape_sequence) @constant.character.escape

(integer_literal) @constant.numeric.integer
(float_literal) @constant.numeric.float
(boolean_literal) @constant.builtin.boolean

["(" ")" "[" "]" "{" "}"] @punctuation.bracket
(type_arguments ["<" ">"] @punctuation.bracket)
(type_parameters ["<" ">"] @punctuation.bracket)
["::" "," "." ";" ":"] @punctuation.delimiter
"#" @punctuation.special

[
  "*" "&" "'" "-" "+" "/" "%" "^" "!" "|" "=" "==" "!=" "<" "<=" ">" ">=" "&&" "||"
  "+=" "-=" "*=" "/=" "%=" "^=" "&=" "|=" "<<" ">>" "<<=" ">>=" ".." "..=" "->" "=>" "?"
] @operator

[
  "as" "async" "await" "default" "dyn" "impl" "in" "move" "pub" "unsafe" "where"
] @keyword

["fn"] @keyword.function
["use" "mod" "extern"] @keyword.control.import
["let" "const" "static" "struct" "enum" "union" "trait" "type"] @keyword.storage.type
["ref"] @keyword.storage.modifier.ref
["if" "else" "match"] @keyword.control.conditional
["for" "while" "loop" "break" "continue"] @keyword.control.repeat
["return" "yield"] @keyword.control.return
