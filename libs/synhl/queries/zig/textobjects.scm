; Functions
(function_declaration
  body: (_) @function.inside) @function.around

; Containers
(variable_declaration
  [
    (struct_declaration)
    (enum_declaration)
    (union_declaration)
    (opaque_declaration)
  ] @class.inside) @class.around

; Parameters and arguments
(parameters
  (parameter) @parameter.inside @parameter.around)

(arguments
  (_) @parameter.inside @parameter.around)

; Tests
(test_declaration
  (block) @test.inside) @test.around

; Comments
(comment) @comment.inside @comment.around

; Blocks
(block) @block.outer
(block
  (_) @block.inside)
