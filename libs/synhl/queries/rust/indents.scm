[
  (block)
  (declaration_list)
  (field_declaration_list)
  (enum_variant_list)
  (match_block)
  (arguments)
  (parameters)
  (token_tree)
  (use_list)
  (field_initializer_list)
  (array_expression)
  (tuple_expression)
  (where_clause)
  (type_parameters)
  (type_arguments)
] @indent

[
  "}"
  "]"
  ")"
] @outdent
