(recipe_header name: (identifier) @symbol.recipe)
(assignment name: (identifier) @symbol.variable)
