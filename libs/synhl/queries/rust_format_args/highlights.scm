; The interpolations of format strings.
(identifier) @variable
(integer) @constant.numeric.integer
