; CSS
(comment) @comment

(tag_name) @tag
(nesting_selector) @tag
(universal_selector) @tag

["~" ">" "+" "-" "*" "/" "=" "^=" "|=" "~=" "$=" "*="] @operator
["and" "or" "not" "only"] @keyword.operator

(attribute_selector (plain_value) @string)

((property_name) @variable
 (#match? @variable "^--"))
((plain_value) @variable
 (#match? @variable "^--"))

(class_name) @type
(id_name) @constant
(namespace_name) @namespace
(property_name) @property
(feature_name) @property

(pseudo_element_selector (tag_name) @attribute)
(pseudo_class_selector (class_name) @attribute)
(attribute_name) @attribute

(function_name) @function

["@media" "@import" "@charset" "@namespace" "@supports" "@keyframes"] @keyword
(at_keyword) @keyword
(to) @keyword
(from) @keyword
(important) @keyword

(string_value) @string
(color_value) @constant.numeric

(integer_value) @constant.numeric.integer
(float_value) @constant.numeric.float
(unit) @type

["#" "," "." ":" "::" ";"] @punctuation.delimiter
["{" ")" "(" "}"] @punctuation.bracket
