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
] @indent

[
  "}"
  "]"
  ")"
] @outdent
