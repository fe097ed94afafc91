; Scopes
[
  (module)
  (function_definition)
  (class_definition)
  (lambda)
  (list_comprehension)
  (dictionary_comprehension)
  (set_comprehension)
  (generator_expression)
] @local.scope

; Parameters
(parameters
  (identifier) @local.definition.variable.parameter)

(typed_parameter
  (identifier) @local.definition.variable.parameter)

(default_parameter
  name: (identifier) @local.definition.variable.parameter)

(typed_default_parameter
  name: (identifier) @local.definition.variable.parameter)

(list_splat_pattern
  (identifier) @local.definition.variable.parameter)

(dictionary_splat_pattern
  (identifier) @local.definition.variable.parameter)

(lambda_parameters
  (identifier) @local.definition.variable.parameter)

; Assignments and other bindings
(assignment
  left: (identifier) @local.definition.variable)

(assignment
  left: (pattern_list
    (identifier) @local.definition.variable))

(assignment
  left: (tuple_pattern
    (identifier) @local.definition.variable))

(augmented_assignment
  left: (identifier) @local.definition.variable)

(named_expression
  name: (identifier) @local.definition.variable)

(for_statement
  left: (identifier) @local.definition.variable)

(for_statement
  left: (pattern_list
    (identifier) @local.definition.variable))

(for_in_clause
  left: (identifier) @local.definition.variable)

(for_in_clause
  left: (pattern_list
    (identifier) @local.definition.variable))

(with_item
  value: (as_pattern
    alias: (as_pattern_target
      (identifier) @local.definition.variable)))

(except_clause
  (as_pattern
    alias: (as_pattern_target
      (identifier) @local.definition.variable)))

(global_statement
  (identifier) @local.definition.variable)

(nonlocal_statement
  (identifier) @local.definition.variable)

; Module constants by convention
((assignment
   left: (identifier) @local.definition.constant)
 (#match? @local.definition.constant "^[A-Z][A-Z0-9_]*$"))

; Functions, classes and their attributes
(function_definition
  name: (identifier) @local.definition.function)

(class_definition
  name: (identifier) @local.definition.type)

(class_definition
  body: (block
    (expression_statement
      (assignment
        left: (identifier) @local.definition.field))))

(assignment
  left: (attribute
    object: (identifier) @_self
    attribute: (identifier) @local.definition.field)
  (#eq? @_self "self"))

; Imports
(import_statement
  name: (dotted_name
    .
    (identifier) @local.definition.import))

(import_statement
  name: (aliased_import
    alias: (identifier) @local.definition.import))

(import_from_statement
  name: (dotted_name
    (identifier) @local.definition.import))

(import_from_statement
  name: (aliased_import
    alias: (identifier) @local.definition.import))

; References
(identifier) @local.reference
