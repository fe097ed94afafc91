; Functions and methods
(function_declaration
  body: (block)? @function.inside) @function.around

(method_declaration
  body: (block)? @function.inside) @function.around

(func_literal
  body: (block)? @function.inside) @function.around

; Types
(type_declaration
  (type_spec
    type: (struct_type
      (field_declaration_list) @class.inside))) @class.around

(type_declaration
  (type_spec
    type: (interface_type) @class.inside)) @class.around

(type_declaration) @class.around

; Parameters and arguments
(parameter_list
  (_) @parameter.inside @parameter.around)

(type_parameter_list
  (_) @parameter.inside @parameter.around)

(argument_list
  (_) @parameter.inside @parameter.around)

; Comments
(comment) @comment.inside @comment.around

; Tests, benchmarks, examples and fuzz targets
((function_declaration
   name: (identifier) @_name
   body: (block)? @test.inside) @test.around
 (#match? @_name "^(Test|Benchmark|Example|Fuzz)"))

; Entries of composite literals
(literal_value
  (keyed_element) @entry.around)

(keyed_element
  value: (_) @entry.inside)

; Blocks
(block) @block.outer
