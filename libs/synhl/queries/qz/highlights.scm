(comment) @comment
(string) @string
(identifier) @variable
