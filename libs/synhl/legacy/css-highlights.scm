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
