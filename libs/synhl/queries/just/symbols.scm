(recipe_header name: (identifier) @symbol.recipe)
(assignment left: (identifier) @symbol.variable)
(alias left: (identifier) @symbol.alias)
(module name: (identifier) @symbol.module)
