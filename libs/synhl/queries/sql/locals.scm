; SQL names: a statement is a scope, common table expressions and aliases
; are defined in it, and the names of schema objects are defined by the
; statements that create them.

; Scopes
[
  (statement)
  (subquery)
  (cte)
  (create_function)
  (function_body)
] @local.scope

; Common table expressions and their columns
(cte
  (identifier) @local.definition.type)

(cte
  argument: (identifier) @local.definition.field)

; Aliases of tables and of selected terms
(relation
  alias: (identifier) @local.definition.variable)

(term
  alias: (identifier) @local.definition.variable)

(cross_join
  alias: (identifier) @local.definition.variable)

(lateral_join
  alias: (identifier) @local.definition.variable)

(lateral_cross_join
  alias: (identifier) @local.definition.variable)

(insert
  alias: (identifier) @local.definition.variable)

(subquery
  name: (identifier) @local.definition.variable)

; Schema objects
(create_table
  (object_reference
    name: (identifier) @local.definition.type))

(create_view
  (object_reference
    name: (identifier) @local.definition.type))

(create_materialized_view
  (object_reference
    name: (identifier) @local.definition.type))

(create_type
  name: (identifier) @local.definition.type)

(create_sequence
  (object_reference
    name: (identifier) @local.definition.constant))

(create_schema
  (identifier) @local.definition.namespace)

(create_database
  name: (identifier) @local.definition.namespace)

(create_index
  (identifier) @local.definition.constant)

(column_definition
  name: (identifier) @local.definition.field)

(constraint
  name: (identifier) @local.definition.constant)

; Routines and their parameters
(create_function
  (object_reference
    name: (identifier) @local.definition.function))

(function_argument
  (identifier) @local.definition.variable.parameter)

(function_declaration
  (identifier) @local.definition.variable)

(create_trigger
  (object_reference
    name: (identifier) @local.definition.function))

; References
(object_reference
  name: (identifier) @local.reference)

(field
  name: (identifier) @local.reference)

(identifier) @local.reference
