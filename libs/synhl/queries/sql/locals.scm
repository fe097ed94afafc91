(cte (identifier) @local.definition.variable)
(relation alias: (identifier) @local.definition.variable)
(identifier) @local.reference
