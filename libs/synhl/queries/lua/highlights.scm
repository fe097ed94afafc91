; Lua

; ---------------------------------------------------------------------------
; Names

(identifier) @variable

((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]*$"))

((identifier) @variable.builtin
 (#any-of? @variable.builtin "self" "_G" "_ENV" "_VERSION"))

; Standard library tables
((identifier) @namespace
 (#any-of? @namespace
   "coroutine" "debug" "io" "math" "os" "package" "string" "table" "utf8" "bit32"))

(variable_list
  attribute: (attribute
    ["<" ">"] @punctuation.bracket
    (identifier) @keyword.storage.modifier))

; Fields of tables
(dot_index_expression
  field: (identifier) @variable.other.member)

(field
  name: (identifier) @variable.other.member)

(method_index_expression
  method: (identifier) @function.method)

; ---------------------------------------------------------------------------
; Functions

(function_declaration
  name: (identifier) @function)

(function_declaration
  name: (dot_index_expression
    field: (identifier) @function))

(function_declaration
  name: (method_index_expression
    method: (identifier) @function.method))

(assignment_statement
  (variable_list
    .
    name: [
      (identifier) @function
      (dot_index_expression
        field: (identifier) @function)
    ])
  (expression_list
    .
    value: (function_definition)))

(field
  name: (identifier) @function
  value: (function_definition))

(parameters
  name: (identifier) @variable.parameter)

(vararg_expression) @variable.parameter

(function_call
  name: (identifier) @function.call)

(function_call
  name: (dot_index_expression
    field: (identifier) @function.call))

(function_call
  name: (method_index_expression
    method: (identifier) @function.method))

((function_call
   name: (identifier) @function.builtin)
 (#any-of? @function.builtin
   "assert" "collectgarbage" "dofile" "error" "getmetatable" "ipairs" "load" "loadfile" "loadstring"
   "module" "next" "pairs" "pcall" "print" "rawequal" "rawget" "rawlen" "rawset" "require" "select"
   "setfenv" "getfenv" "setmetatable" "tonumber" "tostring" "type" "unpack" "xpcall"))

((function_call
   name: (identifier) @keyword.control.import)
 (#eq? @keyword.control.import "require"))

; ---------------------------------------------------------------------------
; Literals

(string) @string
(escape_sequence) @constant.character.escape
(number) @constant.numeric
[
  (true)
  (false)
] @constant.builtin.boolean
(nil) @constant.builtin

; ---------------------------------------------------------------------------
; Comments and labels

(comment) @comment.line
((comment) @comment.block
 (#match? @comment.block "^--\\[=*\\["))
((comment) @comment.documentation
 (#match? @comment.documentation "^---"))
(hash_bang_line) @keyword.directive

(label_statement
  (identifier) @label)
(goto_statement
  (identifier) @label)
(label_statement "::" @punctuation.special)

; ---------------------------------------------------------------------------
; Keywords

"local" @keyword.storage
"function" @keyword.function
(function_definition "end" @keyword.function)
(function_declaration "end" @keyword.function)

[
  "if"
  "then"
  "elseif"
  "else"
] @keyword.control.conditional
(if_statement "end" @keyword.control.conditional)

[
  "for"
  "while"
  "repeat"
  "until"
  "in"
] @keyword.control.repeat
(for_statement ["do" "end"] @keyword.control.repeat)
(while_statement ["do" "end"] @keyword.control.repeat)
(break_statement) @keyword.control.repeat
"goto" @keyword.control

"return" @keyword.control.return

(do_statement ["do" "end"] @keyword)

[
  "and"
  "or"
  "not"
] @keyword.operator

; ---------------------------------------------------------------------------
; Operators and punctuation

[
  "+"
  "-"
  "*"
  "/"
  "//"
  "%"
  "^"
  "#"
  "&"
  "|"
  "~"
  "<<"
  ">>"
  "=="
  "~="
  "<"
  "<="
  ">"
  ">="
  "="
  ".."
] @operator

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
