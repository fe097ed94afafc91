; Scopes
[
  (source_file)
  (function_item)
  (closure_expression)
  (block)
  (for_expression)
  (while_expression)
  (if_expression)
  (match_arm)
  (impl_item)
  (trait_item)
  (mod_item)
  (macro_rule)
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

(while_expression
  condition: (let_condition
    pattern: (_ (identifier) @local.definition.variable)))
(let_chain
  (let_condition
    pattern: (_ (identifier) @local.definition.variable)))
(match_arm
  pattern: (match_pattern (tuple_struct_pattern (identifier) @local.definition.variable)))
(match_arm
  pattern: (match_pattern (struct_pattern (field_pattern name: (shorthand_field_identifier) @local.definition.variable))))
(match_arm
  pattern: (match_pattern (captured_pattern (identifier) @local.definition.variable)))
(let_declaration
  pattern: (tuple_struct_pattern (identifier) @local.definition.variable))
(let_declaration
  pattern: (struct_pattern (field_pattern name: (shorthand_field_identifier) @local.definition.variable)))
(let_declaration
  pattern: (ref_pattern (identifier) @local.definition.variable))
(closure_parameters
  (parameter pattern: (identifier) @local.definition.variable.parameter))
(parameter
  pattern: (mut_pattern (identifier) @local.definition.variable.parameter))
(parameter
  pattern: (tuple_pattern (identifier) @local.definition.variable.parameter))
(parameter
  pattern: (reference_pattern (identifier) @local.definition.variable.parameter))
(token_binding_pattern
  name: (metavariable) @local.definition.variable.parameter)

(type_parameter name: (type_identifier) @local.definition.type)
(const_parameter name: (identifier) @local.definition.constant)

(function_item name: (identifier) @local.definition.function)
(function_signature_item name: (identifier) @local.definition.function)
(const_item name: (identifier) @local.definition.constant)
(static_item name: (identifier) @local.definition.constant)
(struct_item name: (type_identifier) @local.definition.type)
(enum_item name: (type_identifier) @local.definition.type)
(union_item name: (type_identifier) @local.definition.type)
(trait_item name: (type_identifier) @local.definition.type)
(type_item name: (type_identifier) @local.definition.type)
(associated_type name: (type_identifier) @local.definition.type)
(enum_variant name: (identifier) @local.definition.constant)
(field_declaration name: (field_identifier) @local.definition.field)
(mod_item name: (identifier) @local.definition.namespace)
(macro_definition name: (identifier) @local.definition.macro)
(use_declaration argument: (identifier) @local.definition.import)
(use_declaration argument: (scoped_identifier name: (identifier) @local.definition.import))
(use_as_clause alias: (identifier) @local.definition.import)
(use_list (identifier) @local.definition.import)
(use_list (scoped_identifier name: (identifier) @local.definition.import))
(extern_crate_declaration name: (identifier) @local.definition.import)

; References
(identifier) @local.reference
(type_identifier) @local.reference
(metavariable) @local.reference
