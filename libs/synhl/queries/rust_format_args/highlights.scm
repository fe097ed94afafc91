; Interpolations in the format strings of Rust's format-style macros. The text
; between them has no capture, so it keeps the colour of the string around it.

; "{{" and "}}" stand for single braces.
(escaped) @constant.character.escape

[
  "{"
  "}"
] @punctuation.special

; What is formatted: a named argument, a captured variable or a position
(argument (identifier) @variable)
(argument (integer) @constant.numeric.integer)

; The format spec after the colon: fill, alignment, sign, flags, width, precision
(colon) @punctuation.delimiter
(fill) @constant.character
(align) @operator
(sign) @operator
[
  "#"
  "0"
] @operator
(count (integer) @constant.numeric.integer)
"." @punctuation.delimiter

; Widths and precisions taken from arguments: {:width$}, {:.prec$}, {:.*}
"$" @punctuation.special
"*" @special

; The formatting trait: ? for Debug, x, X, o, b, e, E and p
(type) @type.builtin
