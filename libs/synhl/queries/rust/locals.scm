; Scopes
[
  (function_item)
  (closure_expression)
  (block)
  (for_expression)
  (match_arm)
  (impl_item)
  (trait_item)
] @local.scope

; Definitions
(parameter
  pattern: (identifier) @local.definition.variable.parameter)
(closure_parameters
  (identifier) @local.definition.variable.parameter)

(let_declaration
  pattern: (identifier) @local.definition.variable)
(let_declaration
  pattern: (mut_pattern (identifier) @local.definition.variable.mutable))
(let_declaration
  pattern: (tuple_pattern (identifier) @local.definition.variable))
(for_expression
  pattern: (identifier) @local.definition.variable)
(if_expression
  condition: (let_condition
    pattern: (_ (identifier) @local.definition.variable)))
(match_arm
  pattern: (match_pattern (identifier) @local.definition.variable))

(function_item name: (identifier) @local.definition.function)
(const_item name: (identifier) @local.definition.constant)
(static_item name: (identifier) @local.definition.constant)
(struct_item name: (type_identifier) @local.definition.type)
(enum_item name: (type_identifier) @local.definition.type)
(field_declaration name: (field_identifier) @local.definition.field)
(mod_item name: (identifier) @local.definition.namespace)
(macro_definition name: (identifier) @local.definition.macro)
(use_declaration argument: (identifier) @local.definition.import)

; References
(identifier) @local.reference
