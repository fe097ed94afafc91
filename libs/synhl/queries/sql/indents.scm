; Clauses and bracketed lists indent their contents.
[
  (select)
  (from)
  (where)
  (join)
  (group_by)
  (order_by)
  (set_operation)
  (subquery)
  (cte)
  (column_definitions)
  (case)
  (when_clause)
  (values)
  (list)
  (assignment_list)
  (function_body)
  (window_specification)
] @indent

(parenthesized_expression) @indent

; Closing brackets and the ends of blocks line up with their openers.
[
  ")"
  (keyword_end)
] @outdent
