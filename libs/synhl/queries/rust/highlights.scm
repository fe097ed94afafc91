; Rust
;
; Captures overlap on purpose: a piece of text takes the capture of highest
; priority, so the plain identifier rules at the top only fill what nothing
; more specific names.

; ---------------------------------------------------------------------------
; Identifiers by naming convention

(identifier) @variable

; SCREAMING_CASE names constants and statics.
((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]*$"))

; CamelCase values are enum variants or tuple-struct constructors.
((identifier) @type.enum.variant
 (#match? @type.enum.variant "^[A-Z][A-Za-z0-9_]*[a-z][A-Za-z0-9_]*$"))

; The variants of the prelude.
((identifier) @type.enum.variant.builtin
 (#any-of? @type.enum.variant.builtin "Some" "None" "Ok" "Err"))

; A path segment in CamelCase is a type (`Vec::new`, `Self::Item`).
((scoped_identifier
   path: (identifier) @type)
 (#match? @type "^[A-Z]"))

((scoped_identifier
   name: (identifier) @type)
 (#match? @type "^[A-Z][A-Za-z0-9_]*[a-z]"))

((scoped_identifier
   name: (identifier) @constant)
 (#match? @constant "^[A-Z][A-Z0-9_]*$"))

; ---------------------------------------------------------------------------
; Types

(type_identifier) @type
(primitive_type) @type.builtin
(never_type) @type.builtin

((type_identifier) @type.builtin
 (#any-of? @type.builtin "Self"))

((type_identifier) @type.builtin
 (#any-of? @type.builtin
   "String" "Vec" "Option" "Result" "Box" "Rc" "Arc" "Cell" "RefCell" "HashMap" "HashSet" "BTreeMap"
   "BTreeSet" "VecDeque"))

(type_parameter name: (type_identifier) @type.parameter)

(associated_type name: (type_identifier) @type)
(type_item name: (type_identifier) @type)
(struct_item name: (type_identifier) @type)
(enum_item name: (type_identifier) @type)
(union_item name: (type_identifier) @type)
(trait_item name: (type_identifier) @type)

(enum_variant name: (identifier) @type.enum.variant)

(type_binding name: (type_identifier) @type)

(struct_expression name: (type_identifier) @type)
(struct_pattern type: (type_identifier) @type)
(tuple_struct_pattern type: (identifier) @type.enum.variant)
(tuple_struct_pattern
  type: (scoped_identifier
    name: (identifier) @type.enum.variant))

(impl_item trait: (type_identifier) @type)
(impl_item type: (type_identifier) @type)

(dynamic_type "dyn" @keyword)
(abstract_type "impl" @keyword)

(removed_trait_bound "?" @operator)

; Type qualifiers that are part of a type.
(reference_type (mutable_specifier) @keyword.storage.modifier.mut)
(pointer_type "const" @keyword.storage.modifier)
(pointer_type (mutable_specifier) @keyword.storage.modifier.mut)

(function_modifiers) @keyword.storage.modifier
(extern_modifier "extern" @keyword.storage.modifier)

; ---------------------------------------------------------------------------
; Modules, crates and paths

(mod_item name: (identifier) @namespace)

(scoped_identifier
  path: (identifier) @namespace
  (#match? @namespace "^[a-z_]"))

(scoped_type_identifier
  path: (identifier) @namespace)

(scoped_use_list
  path: (identifier) @namespace)

(scoped_use_list
  path: (scoped_identifier
    name: (identifier) @namespace))

(use_list (identifier) @namespace
  (#match? @namespace "^[a-z_]"))

(use_list (identifier) @type
  (#match? @type "^[A-Z]"))

(use_declaration
  argument: (identifier) @namespace)

(use_declaration
  argument: (scoped_identifier
    path: (identifier) @namespace))

(use_as_clause alias: (identifier) @namespace
  (#match? @namespace "^[a-z_]"))

(use_as_clause alias: (identifier) @type
  (#match? @type "^[A-Z]"))

(use_wildcard "*" @punctuation.special)

(extern_crate_declaration name: (identifier) @namespace)
(extern_crate_declaration alias: (identifier) @namespace)

(crate) @keyword
(super) @keyword
(self) @variable.builtin

; ---------------------------------------------------------------------------
; Functions, methods and calls

(function_item name: (identifier) @function)
(function_signature_item name: (identifier) @function)

; Methods: functions declared inside an impl or trait body.
(impl_item
  body: (declaration_list
    (function_item name: (identifier) @function.method)))

(trait_item
  body: (declaration_list
    (function_signature_item name: (identifier) @function.method)))

(trait_item
  body: (declaration_list
    (function_item name: (identifier) @function.method)))

(call_expression
  function: (identifier) @function.call)

(call_expression
  function: (scoped_identifier
    name: (identifier) @function.call))

(call_expression
  function: (field_expression
    field: (field_identifier) @function.method))

(generic_function
  function: (identifier) @function.call)

(generic_function
  function: (scoped_identifier
    name: (identifier) @function.call))

(generic_function
  function: (field_expression
    field: (field_identifier) @function.method))

; Tuple structs and variants called like functions keep their type colour.
((call_expression
   function: (identifier) @type.enum.variant)
 (#match? @type.enum.variant "^[A-Z][A-Za-z0-9_]*[a-z]"))

((call_expression
   function: (scoped_identifier
     name: (identifier) @type.enum.variant))
 (#match? @type.enum.variant "^[A-Z][A-Za-z0-9_]*[a-z]"))

((call_expression
   function: (identifier) @type.enum.variant.builtin)
 (#any-of? @type.enum.variant.builtin "Some" "Ok" "Err"))

; Constructors by convention: `Type::new`, `Type::with_capacity`, `Type::from`.
((call_expression
   function: (scoped_identifier
     path: (identifier) @type
     name: (identifier) @constructor))
 (#match? @type "^[A-Z]")
 (#match? @constructor "^(new|with_[a-z_]+|from|from_[a-z_]+|default)$"))

((call_expression
   function: (scoped_identifier
     path: (generic_type)
     name: (identifier) @constructor))
 (#match? @constructor "^(new|with_[a-z_]+|from|from_[a-z_]+|default)$"))

; Functions passed by name.
(arguments
  (scoped_identifier
    name: (identifier) @function)
  (#match? @function "^[a-z_][a-z0-9_]*$"))

; ---------------------------------------------------------------------------
; Macros

(macro_invocation
  macro: (identifier) @function.macro
  "!" @function.macro)

(macro_invocation
  macro: (scoped_identifier
    name: (identifier) @function.macro)
  "!" @function.macro)

(macro_invocation
  macro: (scoped_identifier
    path: (identifier) @namespace))

(macro_definition "macro_rules!" @function.macro)
(macro_definition name: (identifier) @function.macro)

; Macros of the standard library.
((macro_invocation
   macro: (identifier) @function.builtin)
 (#any-of? @function.builtin
   "assert" "assert_eq" "assert_ne" "debug_assert" "debug_assert_eq" "debug_assert_ne" "cfg"
   "column" "compile_error" "concat" "dbg" "env" "eprint" "eprintln" "file" "format" "format_args"
   "include" "include_bytes" "include_str" "line" "matches" "module_path" "option_env" "panic"
   "print" "println" "stringify" "todo" "unimplemented" "unreachable" "vec" "write" "writeln"))

; macro_rules bodies: metavariables and their fragment kinds.
(metavariable) @variable.parameter
(token_binding_pattern
  name: (metavariable) @variable.parameter)
(fragment_specifier) @type.builtin
(token_repetition_pattern ["$" "(" ")"] @punctuation.special)
(token_repetition ["$" "(" ")"] @punctuation.special)
(token_repetition_pattern ["+" "*" "?"] @operator)
(token_repetition ["+" "*" "?"] @operator)
(macro_rule "=>" @punctuation.delimiter)

; Inside token trees nothing is parsed, so keywords and literals are picked
; out by their text.
(token_tree (identifier) @variable)
((token_tree (identifier) @keyword)
 (#any-of? @keyword "as" "break" "const" "continue" "else" "enum" "fn" "for" "if" "impl" "in" "let"
   "loop" "match" "mod" "move" "mut" "pub" "ref" "return" "static" "struct" "trait" "type" "unsafe"
   "use" "where" "while"))

; ---------------------------------------------------------------------------
; Fields

(field_identifier) @variable.other.member
(shorthand_field_identifier) @variable.other.member

(field_declaration
  name: (field_identifier) @variable.other.member)

(field_initializer
  field: (field_identifier) @variable.other.member)

(field_expression
  field: (field_identifier) @variable.other.member)

; Tuple fields (`pair.0`).
(field_expression
  field: (integer_literal) @variable.other.member)

(field_initializer
  field: (integer_literal) @variable.other.member)

(shorthand_field_initializer (identifier) @variable.other.member)

(field_pattern
  name: (field_identifier) @variable.other.member)

(base_field_initializer ".." @operator)

; ---------------------------------------------------------------------------
; Parameters and bindings

(parameter
  pattern: (identifier) @variable.parameter)

(parameter
  (mutable_specifier)
  pattern: (identifier) @variable.parameter.mutable)

(parameter
  pattern: (mut_pattern
    (identifier) @variable.parameter.mutable))

(parameter
  pattern: (ref_pattern
    (identifier) @variable.parameter))

(parameter
  pattern: (tuple_pattern
    (identifier) @variable.parameter))

(parameter
  pattern: (reference_pattern
    (identifier) @variable.parameter))

(closure_parameters
  (identifier) @variable.parameter)

(closure_parameters
  (parameter
    pattern: (identifier) @variable.parameter))

(closure_parameters
  (mut_pattern
    (identifier) @variable.parameter.mutable))

(self_parameter (self) @variable.builtin)
(self_parameter (mutable_specifier) @keyword.storage.modifier.mut)

(variadic_parameter "..." @punctuation.special)

(let_declaration
  pattern: (mut_pattern
    (identifier) @variable.mutable))

(mut_pattern (mutable_specifier) @keyword.storage.modifier.mut)

(for_expression
  pattern: (identifier) @variable)

(const_item name: (identifier) @constant)
(static_item name: (identifier) @constant)
(static_item (mutable_specifier) @keyword.storage.modifier.mut)

(const_parameter name: (identifier) @constant)

; ---------------------------------------------------------------------------
; Lifetimes and labels

(lifetime "'" @label)
(lifetime (identifier) @label)
((lifetime (identifier) @label)
 (#eq? @label "static"))
(label "'" @label)
(label (identifier) @label)

(lifetime_parameter name: (lifetime) @label)

(for_lifetimes "for" @keyword)

; ---------------------------------------------------------------------------
; Attributes

(attribute_item) @attribute
(inner_attribute_item) @attribute

(attribute_item "#" @punctuation.special)
(inner_attribute_item ["#" "!"] @punctuation.special)

(attribute
  (identifier) @attribute)

(attribute
  (scoped_identifier
    name: (identifier) @attribute))

(attribute
  (scoped_identifier
    path: (identifier) @namespace))

(attribute
  arguments: (token_tree
    (identifier) @attribute))

; ---------------------------------------------------------------------------
; Literals

(string_literal) @string
(raw_string_literal) @string

(char_literal) @constant.character

(escape_sequence) @constant.character.escape

(integer_literal) @constant.numeric.integer
(float_literal) @constant.numeric.float

(negative_literal "-" @constant.numeric)

(boolean_literal) @constant.builtin.boolean

(shebang) @keyword.directive

; ---------------------------------------------------------------------------
; Comments

(line_comment) @comment.line
(block_comment) @comment.block

(line_comment (doc_comment)) @comment.line.documentation
(block_comment (doc_comment)) @comment.block.documentation

(line_comment (outer_doc_comment_marker)) @comment.line.documentation
(line_comment (inner_doc_comment_marker)) @comment.line.documentation
(block_comment (outer_doc_comment_marker)) @comment.block.documentation
(block_comment (inner_doc_comment_marker)) @comment.block.documentation

(doc_comment) @comment.documentation

; ---------------------------------------------------------------------------
; Keywords

[
  "default"
  "dyn"
  "impl"
  "in"
  "macro_rules!"
  "move"
  "pub"
  "unsafe"
  "where"
] @keyword

(visibility_modifier) @keyword

"fn" @keyword.function

[
  "use"
  "mod"
  "extern"
] @keyword.control.import

(extern_crate_declaration (crate) @keyword.control.import)

[
  "struct"
  "enum"
  "union"
  "trait"
  "type"
] @keyword.storage.type

[
  "let"
  "const"
  "static"
] @keyword.storage

"ref" @keyword.storage.modifier.ref
(mutable_specifier) @keyword.storage.modifier.mut

[
  "if"
  "else"
  "match"
] @keyword.control.conditional

(let_condition "let" @keyword.control.conditional)

[
  "for"
  "while"
  "loop"
] @keyword.control.repeat

[
  "break"
  "continue"
] @keyword.control.repeat

[
  "return"
  "yield"
] @keyword.control.return

(try_expression "?" @keyword.control.exception)
(try_block "try" @keyword.control.exception)

[
  "async"
  "await"
  "gen"
] @keyword.control

(await_expression "await" @keyword.control)

"as" @keyword.operator

(type_cast_expression "as" @keyword.operator)
(use_as_clause "as" @keyword.control.import)

(unsafe_block "unsafe" @keyword.special)
(const_block "const" @keyword.storage)

(closure_expression "move" @keyword.storage.modifier)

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
  "*"
  "*="
  "+"
  "+="
  "-"
  "-="
  "->"
  ".."
  "..="
  "..."
  "/"
  "/="
  "<<"
  "<<="
  "<="
  "="
  "=="
  "=>"
  ">="
  ">>"
  ">>="
  "^"
  "^="
  "|"
  "|="
  "||"
  "@"
] @operator

(binary_expression
  operator: ["<" ">"] @operator)

(unary_expression ["-" "*" "!"] @operator)
(reference_expression "&" @operator)
(reference_type "&" @operator)
(reference_pattern "&" @operator)

(range_expression [".." "..="] @operator)
(range_pattern ["..." "..=" ".."] @operator)
(remaining_field_pattern) @operator

(closure_parameters "|" @punctuation.bracket)

"_" @variable.builtin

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

(type_arguments
  ["<" ">"] @punctuation.bracket)

(type_parameters
  ["<" ">"] @punctuation.bracket)

(for_lifetimes
  ["<" ">"] @punctuation.bracket)

(bracketed_type
  ["<" ">"] @punctuation.bracket)

[
  "::"
  ","
  "."
  ";"
  ":"
] @punctuation.delimiter

"#" @punctuation.special
"$" @punctuation.special
