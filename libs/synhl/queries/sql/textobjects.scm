; Statements are the entries of a script.
(statement) @entry.around
(statement
  (_) @entry.inside)

; Routines
(create_function) @function.around
(create_function
  (function_body) @function.inside)

; Tables and views are the "classes" of a schema.
(create_table) @class.around
(create_table
  (column_definitions) @class.inside)
(create_view) @class.around
(create_view
  (create_query) @class.inside)

; Arguments and columns
(invocation
  (term) @parameter.inside @parameter.around)
(column_definitions
  (column_definition) @parameter.inside @parameter.around)
(function_arguments
  (function_argument) @parameter.inside @parameter.around)
(select_expression
  (term) @parameter.inside @parameter.around)

; Blocks
(subquery) @block.outer
(subquery
  (_) @block.inside)

(comment) @comment.inside @comment.around
(marginalia) @comment.inside @comment.around
