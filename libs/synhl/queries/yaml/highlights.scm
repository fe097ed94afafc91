(comment) @comment
(block_mapping_pair key: (_) @string.special.key)
(flow_mapping (flow_pair key: (_) @string.special.key))
[(double_quote_scalar) (single_quote_scalar) (block_scalar)] @string
(escape_sequence) @constant.character.escape
(boolean_scalar) @constant.builtin.boolean
(null_scalar) @constant.builtin
[(integer_scalar) (float_scalar)] @constant.numeric
(anchor) @label
(alias) @label
(tag) @type
["[" "]" "{" "}"] @punctuation.bracket
["," "-" ":" "?"] @punctuation.delimiter
