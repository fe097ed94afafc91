; Functions and methods
(function_definition
  body: (block)? @function.inside) @function.around

(decorated_definition
  (function_definition)) @function.around

(lambda
  body: (_) @function.inside) @function.around

; Classes
(class_definition
  body: (block)? @class.inside) @class.around

(decorated_definition
  (class_definition)) @class.around

; Parameters and arguments
(parameters
  (_) @parameter.inside @parameter.around)

(lambda_parameters
  (_) @parameter.inside @parameter.around)

(argument_list
  (_) @parameter.inside @parameter.around)

; Comments
(comment) @comment.inside @comment.around

; Tests: functions and classes named after the unittest and pytest conventions
((function_definition
   name: (identifier) @_name
   body: (block)? @test.inside) @test.around
 (#match? @_name "^test"))

((class_definition
   name: (identifier) @_name
   body: (block)? @test.inside) @test.around
 (#match? @_name "^Test"))

; Entries of dictionaries
(dictionary
  (pair) @entry.around)

(pair
  value: (_) @entry.inside)

; Blocks
(block) @block.outer
(block
  (_) @block.inside)
