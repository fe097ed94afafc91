; Python
;
; A piece of text takes the capture of highest priority: the plain identifier
; rules fill only what nothing more specific names.

; ---------------------------------------------------------------------------
; Identifiers by naming convention

(identifier) @variable

; CamelCase names classes.
((identifier) @type
 (#match? @type "^[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*$"))

; SCREAMING_CASE names module constants.
((identifier) @constant
 (#match? @constant "^_*[A-Z][A-Z0-9_]*$"))

; Dunder names (`__name__`, `__init__`).
((identifier) @variable.builtin
 (#match? @variable.builtin "^__[a-z0-9_]+__$"))

((identifier) @variable.builtin
 (#any-of? @variable.builtin "self" "cls"))

; Names of the builtins module.
((identifier) @type.builtin
 (#any-of? @type.builtin
   "bool" "bytearray" "bytes" "complex" "dict" "float" "frozenset" "int" "list" "memoryview" "object"
   "range" "set" "slice" "str" "tuple" "type"))

((identifier) @type.builtin
 (#match? @type.builtin "^[A-Z][A-Za-z]*(Error|Exception|Warning)$"))

((identifier) @constant.builtin
 (#any-of? @constant.builtin "NotImplemented" "Ellipsis" "__debug__"))

; ---------------------------------------------------------------------------
; Definitions

(function_definition
  name: (identifier) @function)

(class_definition
  name: (identifier) @type)

(class_definition
  body: (block
    (function_definition
      name: (identifier) @function.method)))

(class_definition
  body: (block
    (decorated_definition
      (function_definition
        name: (identifier) @function.method))))

; Methods named with a leading underscore are private by convention.
((class_definition
   body: (block
     (function_definition
       name: (identifier) @function.method.private)))
 (#match? @function.method.private "^_[^_]"))

((class_definition
   body: (block
     (function_definition
       name: (identifier) @constructor)))
 (#any-of? @constructor "__init__" "__new__"))

(class_definition
  superclasses: (argument_list
    (identifier) @type))

(class_definition
  superclasses: (argument_list
    (attribute
      attribute: (identifier) @type)))

(class_definition
  superclasses: (argument_list
    (keyword_argument
      name: (identifier) @variable.parameter)))

(type_alias_statement
  "type" @keyword.storage.type)

(type_parameter
  (type
    (identifier) @type.parameter))

; ---------------------------------------------------------------------------
; Parameters

(parameters
  (identifier) @variable.parameter)

(lambda_parameters
  (identifier) @variable.parameter)

(typed_parameter
  (identifier) @variable.parameter)

(default_parameter
  name: (identifier) @variable.parameter)

(typed_default_parameter
  name: (identifier) @variable.parameter)

(list_splat_pattern
  (identifier) @variable.parameter)

(dictionary_splat_pattern
  (identifier) @variable.parameter)

(keyword_argument
  name: (identifier) @variable.parameter)

(positional_separator) @punctuation.special
(keyword_separator) @punctuation.special

; ---------------------------------------------------------------------------
; Types in annotations

(type
  (identifier) @type)

(type
  (attribute
    attribute: (identifier) @type))

(generic_type
  (identifier) @type)

(type
  (subscript
    value: (identifier) @type))

(function_definition
  "->" @operator)

(union_type
  "|" @operator)

; ---------------------------------------------------------------------------
; Calls

(call
  function: (identifier) @function.call)

(call
  function: (attribute
    attribute: (identifier) @function.method))

((call
   function: (identifier) @type)
 (#match? @type "^[A-Z][A-Za-z0-9_]*[a-z]"))

((call
   function: (attribute
     attribute: (identifier) @type))
 (#match? @type "^[A-Z][A-Za-z0-9_]*[a-z]"))

((call
   function: (identifier) @function.builtin)
 (#any-of? @function.builtin
   "abs" "aiter" "all" "anext" "any" "ascii" "bin" "breakpoint" "callable" "chr" "classmethod" "compile"
   "delattr" "dir" "divmod" "enumerate" "eval" "exec" "filter" "format" "getattr" "globals" "hasattr"
   "hash" "help" "hex" "id" "input" "isinstance" "issubclass" "iter" "len" "locals" "map" "max" "min"
   "next" "oct" "open" "ord" "pow" "print" "property" "repr" "reversed" "round" "setattr" "sorted"
   "staticmethod" "sum" "super" "vars" "zip" "__import__"))

((call
   function: (identifier) @type.builtin)
 (#any-of? @type.builtin
   "bool" "bytearray" "bytes" "complex" "dict" "float" "frozenset" "int" "list" "memoryview" "object"
   "range" "set" "slice" "str" "tuple" "type"))

; ---------------------------------------------------------------------------
; Attributes and decorators

(attribute
  attribute: (identifier) @variable.other.member)

((attribute
   attribute: (identifier) @variable.other.member.private)
 (#match? @variable.other.member.private "^_[^_]"))

((attribute
   attribute: (identifier) @constant)
 (#match? @constant "^[A-Z][A-Z0-9_]*$"))

(decorator) @attribute
(decorator
  "@" @attribute)
(decorator
  (identifier) @attribute)
(decorator
  (attribute
    attribute: (identifier) @attribute))
(decorator
  (call
    function: (identifier) @attribute))
(decorator
  (call
    function: (attribute
      attribute: (identifier) @attribute)))

((decorator
   (identifier) @function.builtin)
 (#any-of? @function.builtin "classmethod" "property" "staticmethod"))

; ---------------------------------------------------------------------------
; Imports

(import_statement
  name: (dotted_name
    (identifier) @namespace))

(import_statement
  name: (aliased_import
    name: (dotted_name
      (identifier) @namespace)
    alias: (identifier) @namespace))

(import_from_statement
  module_name: (dotted_name
    (identifier) @namespace))

(import_from_statement
  module_name: (relative_import
    (dotted_name
      (identifier) @namespace)))

(relative_import
  (import_prefix) @punctuation.delimiter)

(future_import_statement
  "__future__" @namespace)

(wildcard_import
  "*" @punctuation.special)

; ---------------------------------------------------------------------------
; Literals

(string) @string

; Docstrings: the first statement of a module, class or function.
(module
  .
  (expression_statement
    (string) @comment.block.documentation))

(class_definition
  body: (block
    .
    (expression_statement
      (string) @comment.block.documentation)))

(function_definition
  body: (block
    .
    (expression_statement
      (string) @comment.block.documentation)))

(escape_sequence) @constant.character.escape
(escape_interpolation) @constant.character.escape

; f-string replacement fields
(interpolation
  [
    "{"
    "}"
  ] @punctuation.special)
(interpolation
  (identifier) @variable)
(format_specifier) @string.special
(type_conversion) @string.special

(integer) @constant.numeric.integer
(float) @constant.numeric.float

[
  (true)
  (false)
] @constant.builtin.boolean

(none) @constant.builtin
(ellipsis) @constant.builtin

(comment) @comment.line

(line_continuation) @punctuation.special

; ---------------------------------------------------------------------------
; Keywords

[
  "def"
  "lambda"
] @keyword.function

"class" @keyword.storage.type

[
  "async"
  "await"
] @keyword.control

(await
  "await" @keyword.control)

[
  "import"
  "from"
] @keyword.control.import

(aliased_import
  "as" @keyword.control.import)

(as_pattern
  "as" @keyword)

(with_item
  (as_pattern
    "as" @keyword))

[
  "if"
  "elif"
  "else"
  "match"
  "case"
] @keyword.control.conditional

(conditional_expression
  [
    "if"
    "else"
  ] @keyword.control.conditional)

[
  "for"
  "while"
  "break"
  "continue"
] @keyword.control.repeat

(for_in_clause
  "for" @keyword.control.repeat)

(for_statement
  "in" @keyword.control.repeat)

(for_in_clause
  "in" @keyword.control.repeat)

[
  "return"
  "yield"
] @keyword.control.return

(yield
  "from" @keyword.control.return)

[
  "try"
  "except"
  "finally"
  "raise"
  "assert"
] @keyword.control.exception

(raise_statement
  "from" @keyword.control.exception)

[
  "global"
  "nonlocal"
] @keyword.storage.modifier

[
  "with"
  "del"
  "pass"
  "exec"
  "print"
] @keyword

(pass_statement) @keyword

[
  "and"
  "or"
  "not"
  "in"
  "is"
  "not in"
  "is not"
] @keyword.operator

; ---------------------------------------------------------------------------
; Operators

[
  "-"
  "-="
  "!="
  "*"
  "**"
  "**="
  "*="
  "/"
  "//"
  "//="
  "/="
  "&"
  "&="
  "%"
  "%="
  "^"
  "^="
  "+"
  ":="
  "+="
  "<"
  "<<"
  "<<="
  "<="
  "<>"
  "="
  "=="
  ">"
  ">="
  ">>"
  ">>="
  "@"
  "@="
  "|"
  "|="
  "~"
] @operator

(list_splat
  "*" @operator)

(dictionary_splat
  "**" @operator)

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
  ":"
  ";"
] @punctuation.delimiter

(case_pattern
  "_" @variable.builtin)
