[(function_declaration) (method_declaration) (block) (func_literal)] @local.scope
(parameter_declaration name: (identifier) @local.definition.variable.parameter)
(short_var_declaration left: (expression_list (identifier) @local.definition.variable))
(var_spec name: (identifier) @local.definition.variable)
(const_spec name: (identifier) @local.definition.constant)
(function_declaration name: (identifier) @local.definition.function)
(type_spec name: (type_identifier) @local.definition.type)
(identifier) @local.reference
