(comment) @comment
(recipe_header name: (identifier) @function)
(string) @string
(identifier) @variable
