(function_item
  body: (_) @function.inside) @function.around

(function_signature_item) @function.around

(closure_expression
  body: (_) @function.inside) @function.around

(macro_definition) @function.around

(struct_item
  body: (_) @class.inside) @class.around
(enum_item
  body: (_) @class.inside) @class.around
(trait_item
  body: (_) @class.inside) @class.around
(impl_item
  body: (_) @class.inside) @class.around
(union_item
  body: (_) @class.inside) @class.around
(mod_item
  body: (_) @class.inside) @class.around

(parameters
  (_) @parameter.inside @parameter.around)
(arguments
  (_) @parameter.inside @parameter.around)
(closure_parameters
  (_) @parameter.inside @parameter.around)
(type_parameters
  (_) @parameter.inside @parameter.around)
(type_arguments
  (_) @parameter.inside @parameter.around)
(tuple_expression
  (_) @parameter.inside @parameter.around)

; Entries: fields, variants and arms
(field_declaration_list
  (field_declaration) @entry.around)
(field_declaration
  type: (_) @entry.inside)
(enum_variant_list
  (enum_variant) @entry.around)
(field_initializer_list
  (field_initializer) @entry.around)
(field_initializer
  value: (_) @entry.inside)
(match_block
  (match_arm) @entry.around)
(match_arm
  value: (_) @entry.inside)

[
  (line_comment)
  (block_comment)
] @comment.inside @comment.around

(block) @block.outer
(block (_) @block.inside)

((attribute_item (attribute (identifier) @_test (#eq? @_test "test")))
 .
 (function_item
   body: (_) @test.inside) @test.around)

; A test module: #[cfg(test)] mod tests { ... }
((attribute_item
   (attribute
     (identifier) @_cfg
     arguments: (token_tree (identifier) @_test)))
 .
 (mod_item
   body: (_) @test.inside) @test.around
 (#eq? @_cfg "cfg")
 (#eq? @_test "test"))
