; CSS
(comment) @comment.block
(js_comment) @comment.line

; Selectors
(tag_name) @tag
(nesting_selector) @tag
(universal_selector) @tag
(class_selector (class_name) @type)
(id_name) @constant
(namespace_name) @namespace
(attribute_name) @attribute
(attribute_selector (plain_value) @string)
(pseudo_element_selector (tag_name) @attribute)
(pseudo_class_selector (class_name) @attribute)
(keyframes_name) @label
(keyframe_block (integer_value) @constant.numeric)
[
  "~"
  ">"
  "+"
  "|"
] @operator
(class_selector "." @punctuation.special)
(id_selector "#" @punctuation.special)

; Declarations
(property_name) @property
((property_name) @variable
 (#match? @variable "^--"))
(plain_value) @constant
((plain_value) @variable
 (#match? @variable "^--"))
(feature_name) @property
(important) @keyword.special
(important_value) @keyword.special
(grid_value) @string

; Values
(function_name) @function
((function_name) @function.builtin
 (#any-of? @function.builtin
   "attr" "calc" "clamp" "color" "counter" "env" "hsl" "hsla" "max" "min" "rgb" "rgba" "url" "var"))
(string_value) @string
(escape_sequence) @constant.character.escape
(color_value) @constant.numeric
(integer_value) @constant.numeric.integer
(float_value) @constant.numeric.float
(unit) @type
(identifier) @variable
(binary_expression ["+" "-" "*" "/"] @operator)

; At-rules
[
  "@media"
  "@import"
  "@charset"
  "@namespace"
  "@supports"
  "@keyframes"
  "@scope"
] @keyword.directive
(at_keyword) @keyword.directive
(to) @keyword
(from) @keyword
(keyword_query) @constant.builtin
[
  "and"
  "or"
  "not"
  "only"
  "of"
] @keyword.operator
"selector" @keyword
(media_statement (keyword_query) @constant.builtin)

; Punctuation
[
  "="
  "^="
  "|="
  "~="
  "$="
  "*="
] @operator
[
  ","
  "."
  ":"
  "::"
  ";"
] @punctuation.delimiter
[
  "{"
  "}"
  "("
  ")"
  "["
  "]"
] @punctuation.bracket
"#" @punctuation.delimiter
