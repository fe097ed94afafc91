[(module) (function_definition) (class_definition) (lambda)] @local.scope
(parameters (identifier) @local.definition.variable.parameter)
(assignment left: (identifier) @local.definition.variable)
(function_definition name: (identifier) @local.definition.function)
(class_definition name: (identifier) @local.definition.type)
(identifier) @local.reference
