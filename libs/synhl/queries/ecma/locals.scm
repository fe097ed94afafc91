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
  (class_body)
  (class_static_block)
  (generator_function)
  (generator_function_declaration)
  (switch_body)
  (program)
] @local.scope

; Definitions
(formal_parameters (identifier) @local.definition.variable.parameter)
(formal_parameters (assignment_pattern left: (identifier) @local.definition.variable.parameter))
(formal_parameters (rest_pattern (identifier) @local.definition.variable.parameter))
(arrow_function parameter: (identifier) @local.definition.variable.parameter)
(formal_parameters (object_pattern (shorthand_property_identifier_pattern) @local.definition.variable.parameter))
(formal_parameters (object_pattern (pair_pattern value: (identifier) @local.definition.variable.parameter)))
(formal_parameters (array_pattern (identifier) @local.definition.variable.parameter))
(catch_clause parameter: (identifier) @local.definition.variable.parameter)

; A name bound to a function is a function; to anything else, a variable.
(variable_declarator
  name: (identifier) @local.definition.function
  value: [(function_expression) (arrow_function) (generator_function)])
(variable_declarator name: (identifier) @local.definition.variable)
(variable_declarator name: (object_pattern (shorthand_property_identifier_pattern) @local.definition.variable))
(variable_declarator name: (object_pattern (pair_pattern value: (identifier) @local.definition.variable)))
(variable_declarator name: (array_pattern (identifier) @local.definition.variable))
(for_in_statement left: (identifier) @local.definition.variable)

; SCREAMING_CASE constants
((variable_declarator name: (identifier) @local.definition.constant)
 (#match? @local.definition.constant "^[A-Z][A-Z0-9_]*$"))

(function_declaration name: (identifier) @local.definition.function)
(generator_function_declaration name: (identifier) @local.definition.function)
(function_expression name: (identifier) @local.definition.function)
(method_definition name: (property_identifier) @local.definition.function)
(class_declaration name: (identifier) @local.definition.type)
(class name: (identifier) @local.definition.type)
(field_definition property: (property_identifier) @local.definition.field)
(field_definition property: (private_property_identifier) @local.definition.field)
(labeled_statement label: (statement_identifier) @local.definition.constant)

; Imports
(import_specifier (identifier) @local.definition.import)
(namespace_import (identifier) @local.definition.import)
(import_clause (identifier) @local.definition.import)

; References
(identifier) @local.reference
(shorthand_property_identifier) @local.reference
(statement_identifier) @local.reference
