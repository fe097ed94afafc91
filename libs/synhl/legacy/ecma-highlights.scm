; ECMAScript base highlights, shared by javascript.

(identifier) @variable

(property_identifier) @variable.other.member
(shorthand_property_identifier) @variable.other.member
(shorthand_property_identifier_pattern) @variable
(private_property_identifier) @variable.other.member.private

((identifier) @constructor
 (#match? @constructor "^[A-Z]"))

((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))

((identifier) @variable.builtin
 (#any-of? @variable.builtin "arguments" "module" "console" "window" "document"))

((identifier) @function.builtin
 (#eq? @function.builtin "require"))

(function_declaration
  name: (identifier) @function)
(function_expression
  name: (identifier) @function)
(generator_function_declaration
  name: (identifier) @function)
(method_definition
  name: (property_identifier) @function.method)
(method_definition
  name: (private_property_identifier) @function.method.private)

(variable_declarator
  name: (identifier) @function
  value: [(function_expression) (arrow_function)])

(pair
  key: (property_identifier) @function.method
  value: [(function_expression) (arrow_function)])

(call_expression
  function: (identifier) @function.call)
(call_expression
  function: (member_expression
    property: (property_identifier) @function.method))

(new_expression
  constructor: (identifier) @constructor)

(formal_parameters (identifier) @variable.parameter)
(arrow_function parameter: (identifier) @variable.parameter)

(this) @variable.builtin
(super) @variable.builtin

[
  (true)
  (false)
] @constant.builtin.boolean

