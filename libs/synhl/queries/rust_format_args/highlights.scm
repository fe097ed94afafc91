; The interpolations of format strings.
(format_specifier) @punctuation.special
(identifier) @variable
(integer) @constant.numeric.integer
