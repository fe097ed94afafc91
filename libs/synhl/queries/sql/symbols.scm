; Outline entries of SQL scripts: the objects a script creates, and the
; common table expressions of its queries.

(create_table
  (object_reference
    name: (identifier) @symbol.table))

(create_view
  (object_reference
    name: (identifier) @symbol.view))

(create_materialized_view
  (object_reference
    name: (identifier) @symbol.view))

(create_index
  (identifier) @symbol.index)

(create_function
  (object_reference
    name: (identifier) @symbol.function))

(create_trigger
  (object_reference
    name: (identifier) @symbol.trigger))

(create_schema
  (identifier) @symbol.schema)

(create_database
  name: (identifier) @symbol.database)

(create_sequence
  (object_reference
    name: (identifier) @symbol.sequence))

(create_type
  name: (identifier) @symbol.type)

(create_extension
  (identifier) @symbol.extension)

(create_role
  (identifier) @symbol.role)

(cte
  (identifier) @symbol.cte)

(column_definition
  name: (identifier) @symbol.column)

(add_column
  (column_definition
    name: (identifier) @symbol.column))
