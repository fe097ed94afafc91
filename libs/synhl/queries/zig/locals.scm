; Scopes
[
  (source_file)
  (block)
  (function_declaration)
  (struct_declaration)
  (enum_declaration)
  (union_declaration)
  (opaque_declaration)
  (for_statement)
  (while_statement)
  (if_statement)
  (switch_case)
  (test_declaration)
] @local.scope

; Declarations: the types and modules they name, then plain variables
(variable_declaration
  (identifier) @local.definition.type
  "="
  [
    (struct_declaration)
    (enum_declaration)
    (union_declaration)
    (opaque_declaration)
    (error_set_declaration)
  ])

(variable_declaration
  (identifier) @local.definition.import
  "="
  (builtin_function
    (builtin_identifier) @_import
    (#eq? @_import "@import")))

(variable_declaration
  (identifier) @local.definition.variable)

; Functions and parameters
(function_declaration
  name: (identifier) @local.definition.function)

(parameter
  name: (identifier) @local.definition.variable.parameter)

; Captures of `if`, `while`, `for`, `catch` and `switch` (|x|)
(payload
  (identifier) @local.definition.variable)

; Fields of containers
(container_field
  name: (_) @local.definition.field)

; Labels
(block_label
  (identifier) @local.definition.constant)

; References
(identifier) @local.reference
