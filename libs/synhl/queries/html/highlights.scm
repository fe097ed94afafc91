(tag_name) @tag
(erroneous_end_tag_name) @tag.error
(doctype) @constant
(attribute_name) @attribute
(attribute_value) @string
(quoted_attribute_value) @string
(comment) @comment
(entity) @constant.character.escape
(text) @spell

["<" ">" "</" "/>" "<!"] @punctuation.bracket
"=" @punctuation.delimiter
