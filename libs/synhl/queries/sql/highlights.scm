(comment) @comment
(marginalia) @comment
(literal) @string
(identifier) @variable
(object_reference name: (identifier) @type)
(field name: (identifier) @field)
(invocation (object_reference name: (identifier) @function.call))
["(" ")"] @punctuation.bracket
["," ";" "."] @punctuation.delimiter
["=" "<" "<=" ">" ">=" "<>" "!=" "+" "-" "*" "/"] @operator
[
  (keyword_select) (keyword_from) (keyword_where) (keyword_insert) (keyword_into)
  (keyword_values) (keyword_update) (keyword_set) (keyword_delete) (keyword_create)
  (keyword_table) (keyword_join) (keyword_on) (keyword_and) (keyword_or) (keyword_not)
  (keyword_as) (keyword_order) (keyword_by) (keyword_group)
] @keyword
