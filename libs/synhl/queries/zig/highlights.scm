; Zig
;
; A piece of text takes the capture of highest priority: the plain identifier
; rules fill only what nothing more specific names.

; ---------------------------------------------------------------------------
; Identifiers by naming convention

(identifier) @variable

; TitleCase names types; snake_case after `const` stays a variable.
((identifier) @type
 (#match? @type "^[A-Z][a-z0-9]+([A-Z][a-z0-9]*)*$"))

((identifier) @type
 (#match? @type "^[A-Z][A-Za-z0-9]*[a-z][A-Za-z0-9]*$"))

; SCREAMING_CASE names constants.
((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))

; A leading underscore marks a name as unused or private.
((identifier) @variable.builtin
 (#eq? @variable.builtin "_"))

; ---------------------------------------------------------------------------
; Declarations

(variable_declaration
  (identifier) @variable)

((variable_declaration
   "const"
   (identifier) @constant)
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))

; `const Foo = struct { ... }` names a type.
(variable_declaration
  (identifier) @type
  "="
  [
    (struct_declaration)
    (enum_declaration)
    (union_declaration)
    (opaque_declaration)
    (error_set_declaration)
  ])

; `const std = @import("std")` names a module.
(variable_declaration
  (identifier) @namespace
  "="
  (builtin_function
    (builtin_identifier) @keyword.control.import
    (#any-of? @keyword.control.import "@import" "@cImport")))

(parameter
  name: (identifier) @variable.parameter)

(payload
  "|" @punctuation.bracket
  (identifier) @variable.parameter)

(container_field
  name: (_) @variable.other.member)

(container_field
  type: (_) @type)

(field_initializer
  "."
  (identifier) @variable.other.member)

(field_expression
  member: (identifier) @variable.other.member)

(field_expression
  object: (identifier) @namespace
  (#match? @namespace "^[a-z][a-z0-9_]*$")
  member: (identifier) @type
  (#match? @type "^[A-Z]"))

; Enum literals (`.red`) and error values (`error.OutOfMemory`).
(field_initializer
  (identifier) @variable.other.member)

(error_set_declaration
  (identifier) @type.enum.variant)

(error_type) @type

(primary_type_expression
  "error"
  "."
  (identifier) @type.enum.variant)

(enum_declaration
  (container_field
    name: (_) @type.enum.variant))

; ---------------------------------------------------------------------------
; Functions

(function_declaration
  name: (identifier) @function)

(function_signature
  name: (identifier) @function)

(call_expression
  function: (identifier) @function.call)

(call_expression
  function: (field_expression
    member: (identifier) @function.method))

; TitleCase functions return types.
((call_expression
   function: (identifier) @type)
 (#match? @type "^[A-Z]"))

((call_expression
   function: (field_expression
     member: (identifier) @type))
 (#match? @type "^[A-Z]"))

(builtin_identifier) @function.builtin

(builtin_function
  (builtin_identifier) @keyword.control.import
  (#any-of? @keyword.control.import "@import" "@cImport" "@cInclude" "@embedFile"))

(calling_convention
  "callconv" @keyword.storage.modifier)

; ---------------------------------------------------------------------------
; Types

(builtin_type) @type.builtin

[
  "anyerror"
  "anyframe"
  "anyopaque"
  "anytype"
  "bool"
  "c_int"
  "c_long"
  "c_longdouble"
  "c_longlong"
  "c_short"
  "c_uint"
  "c_ulong"
  "c_ulonglong"
  "c_ushort"
  "comptime_float"
  "comptime_int"
  "f16"
  "f32"
  "f64"
  "f128"
  "isize"
  "noreturn"
  "type"
  "usize"
  "void"
] @type.builtin

((identifier) @type.builtin
 (#match? @type.builtin "^[iu]([1-9][0-9]*)$"))

(nullable_type
  "?" @type.qualifier)

(pointer_type
  "*" @type.qualifier)

(slice_type
  ["[" "]"] @punctuation.bracket)

(array_type
  ["[" "]"] @punctuation.bracket)

(error_union_type
  "!" @operator)

[
  "const"
  "var"
] @keyword.storage

[
  "struct"
  "enum"
  "union"
  "opaque"
  "error"
] @keyword.storage.type

[
  "allowzero"
  "volatile"
  "packed"
  "extern"
  "export"
  "threadlocal"
  "noalias"
  "inline"
  "noinline"
  "pub"
  "align"
  "addrspace"
  "linksection"
] @keyword.storage.modifier

"comptime" @keyword.special

; ---------------------------------------------------------------------------
; Literals

(string) @string
(multiline_string) @string

(character) @constant.character

(escape_sequence) @constant.character.escape

(integer) @constant.numeric.integer
(float) @constant.numeric.float

(boolean) @constant.builtin.boolean

[
  "null"
  "undefined"
] @constant.builtin

"unreachable" @keyword.control.return

; ---------------------------------------------------------------------------
; Labels

(block_label
  (identifier) @label)

(break_label
  (identifier) @label)

(block_label ":" @label)
(break_label ":" @label)

; ---------------------------------------------------------------------------
; Comments

(comment) @comment.line

((comment) @comment.line.documentation
 (#match? @comment.line.documentation "^//[!/][^/]"))

((comment) @comment.line.documentation
 (#match? @comment.line.documentation "^///$"))

; ---------------------------------------------------------------------------
; Keywords

"fn" @keyword.function

"test" @keyword.function

(test_declaration
  (identifier) @function)

(test_declaration
  (string) @string.special)

"usingnamespace" @keyword.control.import

[
  "if"
  "else"
  "switch"
] @keyword.control.conditional

(switch_case
  "=>" @punctuation.delimiter)

[
  "for"
  "while"
  "break"
  "continue"
] @keyword.control.repeat

"return" @keyword.control.return

[
  "try"
  "catch"
  "errdefer"
] @keyword.control.exception

"defer" @keyword.control

[
  "async"
  "await"
  "suspend"
  "nosuspend"
  "resume"
] @keyword.control

"asm" @keyword.directive

[
  "and"
  "or"
  "orelse"
] @keyword.operator

; ---------------------------------------------------------------------------
; Operators

[
  "!"
  "!="
  "%"
  "%="
  "&"
  "&="
  "*"
  "*%"
  "*%="
  "**"
  "*="
  "*|"
  "*|="
  "+"
  "+%"
  "+%="
  "++"
  "+="
  "+|"
  "+|="
  "-"
  "-%"
  "-%="
  "-="
  "-|"
  "-|="
  ".*"
  ".?"
  "/"
  "/="
  "<"
  "<<"
  "<<="
  "<<|"
  "<<|="
  "<="
  "="
  "=="
  ">"
  ">="
  ">>"
  ">>="
  "^"
  "^="
  "|="
  "||"
  "~"
  "->"
  ".."
  "..."
] @operator

(binary_expression
  operator: "|" @operator)

(unary_expression
  operator: _ @operator)

(dereference_expression
  ".*" @operator)

(null_coercion_expression
  ".?" @operator)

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
  ";"
  "."
  ","
  ":"
] @punctuation.delimiter

"=>" @punctuation.delimiter

(payload "|" @punctuation.bracket)

"@" @punctuation.special
