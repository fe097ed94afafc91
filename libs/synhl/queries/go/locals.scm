; Scopes
[
  (source_file)
  (function_declaration)
  (method_declaration)
  (func_literal)
  (block)
  (if_statement)
  (for_statement)
  (expression_switch_statement)
  (type_switch_statement)
  (select_statement)
  (expression_case)
  (type_case)
  (communication_case)
  (default_case)
] @local.scope

; Parameters, receivers and results
(parameter_declaration
  name: (identifier) @local.definition.variable.parameter)

(variadic_parameter_declaration
  name: (identifier) @local.definition.variable.parameter)

(method_declaration
  receiver: (parameter_list
    (parameter_declaration
      name: (identifier) @local.definition.variable.parameter)))

(type_parameter_declaration
  name: (identifier) @local.definition.type)

; Variables
(short_var_declaration
  left: (expression_list
    (identifier) @local.definition.variable))

(var_spec
  name: (identifier) @local.definition.variable)

(range_clause
  left: (expression_list
    (identifier) @local.definition.variable))

(type_switch_statement
  alias: (expression_list
    (identifier) @local.definition.variable))

(receive_statement
  left: (expression_list
    (identifier) @local.definition.variable))

(labeled_statement
  label: (label_name) @local.definition.constant)

; Constants
(const_spec
  name: (identifier) @local.definition.constant)

; Functions, methods and types
(function_declaration
  name: (identifier) @local.definition.function)

(method_declaration
  name: (field_identifier) @local.definition.function)

(type_spec
  name: (type_identifier) @local.definition.type)

(type_alias
  name: (type_identifier) @local.definition.type)

(field_declaration
  name: (field_identifier) @local.definition.field)

(method_elem
  name: (field_identifier) @local.definition.function)

; Imports
(import_spec
  name: (package_identifier) @local.definition.import)

(package_clause
  (package_identifier) @local.definition.namespace)

; References
(identifier) @local.reference
(type_identifier) @local.reference
(field_identifier) @local.reference
(label_name) @local.reference
