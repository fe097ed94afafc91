; Scopes
[
  (statement_block)
  (function_expression)
  (arrow_function)
  (function_declaration)
  (method_definition)
  (for_statement)
  (for_in_statement)
  (catch_clause)
] @local.scope

; Definitions
(formal_parameters (identifier) @local.definition.variable.parameter)
(formal_parameters (assignment_pattern left: (identifier) @local.definition.variable.parameter))
(formal_parameters (rest_pattern (identifier) @local.definition.variable.parameter))
(arrow_function parameter: (identifier) @local.definition.variable.parameter)

(variable_declarator name: (identifier) @local.definition.variable)
(function_declaration name: (identifier) @local.definition.function)
(class_declaration name: (identifier) @local.definition.type)
(import_specifier (identifier) @local.definition.import)
(namespace_import (identifier) @local.definition.import)

; References
(identifier) @local.reference
