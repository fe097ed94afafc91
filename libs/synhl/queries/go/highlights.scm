; Go
;
; A piece of text takes the capture of highest priority: the plain identifier
; rules fill only what nothing more specific names.

; ---------------------------------------------------------------------------
; Names

(identifier) @variable

(blank_identifier) @variable.builtin

(field_identifier) @variable.other.member

; Unexported fields and methods start with a lower-case letter.
((field_identifier) @variable.other.member.private
 (#match? @variable.other.member.private "^[a-z_]"))

(package_identifier) @namespace

(package_clause
  "package" @keyword.control.import
  (package_identifier) @namespace)

(label_name) @label

(iota) @constant.builtin

; ---------------------------------------------------------------------------
; Types

(type_identifier) @type

((type_identifier) @type.builtin
 (#any-of? @type.builtin
   "any" "bool" "byte" "comparable" "complex64" "complex128" "error" "float32" "float64" "int" "int8"
   "int16" "int32" "int64" "rune" "string" "uint" "uint8" "uint16" "uint32" "uint64" "uintptr"))

(type_spec
  name: (type_identifier) @type)

(type_alias
  name: (type_identifier) @type)

(type_parameter_declaration
  name: (identifier) @type.parameter)

(qualified_type
  package: (package_identifier) @namespace
  name: (type_identifier) @type)

(negated_type
  "~" @operator)

(type_constraint
  "|" @operator)

(pointer_type
  "*" @operator)

(channel_type
  "<-" @operator)

; ---------------------------------------------------------------------------
; Declarations

(function_declaration
  name: (identifier) @function)

(method_declaration
  name: (field_identifier) @function.method)

; Unexported methods
((method_declaration
   name: (field_identifier) @function.method.private)
 (#match? @function.method.private "^[a-z_]"))

(method_elem
  name: (field_identifier) @function.method)

(field_declaration
  name: (field_identifier) @variable.other.member)

(parameter_declaration
  name: (identifier) @variable.parameter)

(variadic_parameter_declaration
  name: (identifier) @variable.parameter)

(variadic_parameter_declaration
  "..." @operator)

(method_declaration
  receiver: (parameter_list
    (parameter_declaration
      name: (identifier) @variable.builtin)))

(const_spec
  name: (identifier) @constant)

(var_spec
  name: (identifier) @variable)

; Struct tags (`json:"name"`)
(field_declaration
  tag: (raw_string_literal) @string.special)

(field_declaration
  tag: (interpreted_string_literal) @string.special)

; ---------------------------------------------------------------------------
; Calls

(call_expression
  function: (identifier) @function.call)

(call_expression
  function: (selector_expression
    field: (field_identifier) @function.method))

(call_expression
  function: (selector_expression
    operand: (identifier) @namespace
    field: (field_identifier) @function.call)
  (#match? @namespace "^[a-z][a-z0-9]*$"))

; Constructors by convention: `NewReader`, `bytes.NewBuffer`.
((call_expression
   function: (identifier) @constructor)
 (#match? @constructor "^[Nn]ew[A-Z]?"))

((call_expression
   function: (selector_expression
     field: (field_identifier) @constructor))
 (#match? @constructor "^New"))

((call_expression
   function: (identifier) @function.builtin)
 (#any-of? @function.builtin
   "append" "cap" "clear" "close" "complex" "copy" "delete" "imag" "len" "make" "max" "min" "new" "panic"
   "print" "println" "real" "recover"))

(call_expression
  function: (parenthesized_expression
    (identifier) @function.call))

(type_conversion_expression
  type: (type_identifier) @type)

(selector_expression
  field: (field_identifier) @variable.other.member)

; ---------------------------------------------------------------------------
; Imports

(import_spec
  name: (package_identifier) @namespace)

(import_spec
  name: (dot) @punctuation.special)

(import_spec
  name: (blank_identifier) @variable.builtin)

(import_spec
  path: (interpreted_string_literal) @string.special.path)

(import_spec
  path: (raw_string_literal) @string.special.path)

; ---------------------------------------------------------------------------
; Literals

(interpreted_string_literal) @string
(raw_string_literal) @string
(rune_literal) @constant.character
(escape_sequence) @constant.character.escape

(int_literal) @constant.numeric.integer
(float_literal) @constant.numeric.float
(imaginary_literal) @constant.numeric

[
  (true)
  (false)
] @constant.builtin.boolean

(nil) @constant.builtin

; Composite literal keys (`Point{X: 1}`)
(keyed_element
  key: (literal_element
    (identifier) @variable.other.member))

(composite_literal
  type: (type_identifier) @type)

; ---------------------------------------------------------------------------
; Comments

(comment) @comment.line

((comment) @comment.block
 (#match? @comment.block "^/\\*"))

; Doc comments: the comment lines just before a declaration.
((comment) @comment.line.documentation
 .
 [
   (function_declaration)
   (method_declaration)
   (type_declaration)
 ])

; ---------------------------------------------------------------------------
; Keywords

"func" @keyword.function

[
  "struct"
  "interface"
  "type"
  "map"
  "chan"
] @keyword.storage.type

[
  "const"
  "var"
] @keyword.storage

"import" @keyword.control.import

[
  "if"
  "else"
  "switch"
  "select"
  "case"
  "default"
] @keyword.control.conditional

(fallthrough_statement) @keyword.control.conditional

[
  "for"
  "range"
  "break"
  "continue"
] @keyword.control.repeat

"return" @keyword.control.return

"goto" @keyword.control

[
  "go"
  "defer"
] @keyword.control

; ---------------------------------------------------------------------------
; Operators

[
  "!"
  "!="
  "%"
  "%="
  "&"
  "&&"
  "&="
  "&^"
  "&^="
  "*"
  "*="
  "+"
  "++"
  "+="
  "-"
  "--"
  "-="
  "..."
  "/"
  "/="
  ":="
  "<"
  "<-"
  "<<"
  "<<="
  "<="
  "="
  "=="
  ">"
  ">="
  ">>"
  ">>="
  "^"
  "^="
  "|"
  "|="
  "||"
  "~"
] @operator

; ---------------------------------------------------------------------------
; Punctuation

[
  "("
  ")"
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket

[
  ","
  "."
  ";"
  ":"
] @punctuation.delimiter
