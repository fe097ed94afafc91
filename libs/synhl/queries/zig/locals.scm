(block) @local.scope
(variable_declaration (identifier) @local.definition.variable)
(parameter name: (identifier) @local.definition.variable.parameter)
(identifier) @local.reference
