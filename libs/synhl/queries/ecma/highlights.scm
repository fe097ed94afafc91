; ECMAScript base highlights, shared by javascript.

(identifier) @variable

(property_identifier) @variable.other.member
(shorthand_property_identifier) @variable.other.member
(shorthand_property_identifier_pattern) @variable
(private_property_identifier) @variable.other.member.private

((identifier) @constructor
 (#match? @constructor "^[A-Z]"))

((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))

((identifier) @variable.builtin
 (#any-of? @variable.builtin "arguments" "module" "console" "window" "document"))

((identifier) @function.builtin
 (#eq? @function.builtin "require"))

; The global objects of the language and the common host objects.
((identifier) @type.builtin
 (#any-of? @type.builtin
   "Array" "ArrayBuffer" "AsyncFunction" "BigInt" "BigInt64Array" "Boolean" "DataView" "Date" "Error"
   "EvalError" "Float32Array" "Float64Array" "Function" "Int8Array" "Int16Array" "Int32Array" "Intl" "JSON"
   "Map" "Math" "Number" "Object" "Promise" "Proxy" "RangeError" "ReferenceError" "Reflect" "RegExp" "Set"
   "String" "Symbol" "SyntaxError" "TypeError" "URIError" "Uint8Array" "Uint8ClampedArray" "Uint16Array"
   "Uint32Array" "WeakMap" "WeakRef" "WeakSet"))

((identifier) @variable.builtin
 (#any-of? @variable.builtin "globalThis" "exports" "process" "self" "navigator" "location"))

((identifier) @constant.builtin
 (#any-of? @constant.builtin "NaN" "Infinity"))

(call_expression
  function: (identifier) @function.builtin
  (#any-of? @function.builtin
    "clearInterval" "clearTimeout" "decodeURI" "decodeURIComponent" "encodeURI" "encodeURIComponent"
    "eval" "isFinite" "isNaN" "parseFloat" "parseInt" "queueMicrotask" "setInterval" "setTimeout"
    "structuredClone"))

(meta_property) @variable.builtin
(statement_identifier) @label
(hash_bang_line) @keyword.directive

(function_declaration
  name: (identifier) @function)
(function_expression
  name: (identifier) @function)
(generator_function_declaration
  name: (identifier) @function)
(method_definition
  name: (property_identifier) @function.method)
(method_definition
  name: (private_property_identifier) @function.method.private)

(variable_declarator
  name: (identifier) @function
  value: [(function_expression) (arrow_function)])

(pair
  key: (property_identifier) @function.method
  value: [(function_expression) (arrow_function)])

(call_expression
  function: (identifier) @function.call)
(call_expression
  function: (member_expression
    property: (property_identifier) @function.method))

(new_expression
  constructor: (identifier) @constructor)

(formal_parameters (identifier) @variable.parameter)
(arrow_function parameter: (identifier) @variable.parameter)
(formal_parameters (assignment_pattern left: (identifier) @variable.parameter))
(formal_parameters (rest_pattern (identifier) @variable.parameter))
(formal_parameters (object_pattern (shorthand_property_identifier_pattern) @variable.parameter))
(formal_parameters (array_pattern (identifier) @variable.parameter))
(catch_clause parameter: (identifier) @variable.parameter)

; Classes and their members
(class_declaration name: (identifier) @constructor)
(class name: (identifier) @constructor)
(class_heritage (identifier) @constructor)
(field_definition property: (property_identifier) @variable.other.member)
(field_definition property: (private_property_identifier) @variable.other.member.private)
(method_definition ["get" "set" "static" "async"] @keyword.storage.modifier)
(field_definition "static" @keyword.storage.modifier)
(class_static_block "static" @keyword.storage.modifier)
(decorator "@" @attribute)
(decorator (identifier) @attribute)
(decorator (call_expression function: (identifier) @attribute))

; Modules
(namespace_import (identifier) @namespace)
(import_specifier name: (identifier) @variable)
(export_specifier name: (identifier) @variable)
(import_statement source: (string) @string.special.path)
(export_statement source: (string) @string.special.path)
(call_expression function: (import) @keyword.control.import)

; Objects
(pair key: (property_identifier) @variable.other.member)
(pair_pattern key: (property_identifier) @variable.other.member)
(computed_property_name ["[" "]"] @punctuation.bracket)

(this) @variable.builtin
(super) @variable.builtin

[
  (true)
  (false)
] @constant.builtin.boolean

[
  (null)
  (undefined)
] @constant.builtin

(number) @constant.numeric
((number) @constant.numeric.float
 (#match? @constant.numeric.float "^([0-9_]*\\.[0-9_]+([eE][-+]?[0-9_]+)?|[0-9_]+\\.?[eE][-+]?[0-9_]+)$"))
((number) @constant.numeric.integer
 (#match? @constant.numeric.integer "^(0[xXoObB])?[0-9a-fA-F_]+n?$"))

(comment) @comment.line
((comment) @comment.block
 (#match? @comment.block "^/\\*"))
((comment) @comment.block.documentation
 (#match? @comment.block.documentation "^/\\*\\*[^/]"))
(html_comment) @comment.block

(string) @string
(template_string) @string
(escape_sequence) @constant.character.escape
(regex) @string.regexp
(regex_pattern) @string.regexp
(regex_flags) @string.special
(regex "/" @punctuation.bracket)
(html_character_reference) @constant.character.escape

(template_substitution
  "${" @punctuation.special
  "}" @punctuation.special) @embedded

[
  ";"
  (optional_chain)
  "."
  ","
  ":"
] @punctuation.delimiter

[
  "-" "--" "-=" "+" "++" "+=" "*" "*=" "**" "**=" "/" "/=" "%" "%="
  "<" "<=" "<<" "<<=" "=" "==" "===" "!" "!=" "!==" "=>" ">" ">=" ">>" ">>=" ">>>" ">>>="
  "~" "^" "&" "|" "^=" "&=" "|=" "&&" "||" "??" "&&=" "||=" "??=" "..."
] @operator

(ternary_expression ["?" ":"] @operator)

["(" ")" "[" "]" "{" "}"] @punctuation.bracket

; JSX
(jsx_opening_element name: (identifier) @tag)
(jsx_closing_element name: (identifier) @tag)
(jsx_self_closing_element name: (identifier) @tag)
((jsx_opening_element name: (identifier) @constructor)
 (#match? @constructor "^[A-Z]"))
((jsx_self_closing_element name: (identifier) @constructor)
 (#match? @constructor "^[A-Z]"))
(jsx_opening_element name: (member_expression) @constructor)
(jsx_attribute (property_identifier) @attribute)
(jsx_namespace_name) @namespace
(jsx_text) @spell
(jsx_opening_element ["<" ">"] @punctuation.bracket)
(jsx_closing_element ["</" ">"] @punctuation.bracket)
(jsx_self_closing_element ["<" "/>"] @punctuation.bracket)
(jsx_expression ["{" "}"] @punctuation.special)

; Keywords
[
  "as"
  "debugger"
  "default"
  "extends"
  "get"
  "set"
  "static"
  "target"
  "meta"
  "with"
] @keyword

(debugger_statement) @keyword

[
  "class"
  "function"
] @keyword.function

(generator_function_declaration "*" @keyword.function)
(generator_function "*" @keyword.function)
(method_definition "*" @keyword.function)

[
  "const"
  "let"
  "var"
  "using"
] @keyword.storage.type

"async" @keyword.storage.modifier

[
  "if"
  "else"
  "switch"
  "case"
] @keyword.control.conditional

(switch_default "default" @keyword.control.conditional)

[
  "for"
  "of"
  "while"
  "do"
  "continue"
  "break"
] @keyword.control.repeat

(for_in_statement "in" @keyword.control.repeat)

[
  "return"
  "yield"
] @keyword.control.return

(yield_expression "*" @keyword.control.return)

"await" @keyword.control

[
  "import"
  "export"
  "from"
] @keyword.control.import

(namespace_import "as" @keyword.control.import)
(export_specifier "as" @keyword.control.import)
(import_specifier "as" @keyword.control.import)

[
  "try"
  "catch"
  "finally"
  "throw"
] @keyword.control.exception

[
  "new"
  "delete"
  "in"
  "instanceof"
  "typeof"
  "void"
] @keyword.operator
