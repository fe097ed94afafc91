; YAML

; Keys
(block_mapping_pair
  key: (flow_node
    [(plain_scalar) (double_quote_scalar) (single_quote_scalar)] @string.special.key))

(flow_pair
  key: (flow_node
    [(plain_scalar) (double_quote_scalar) (single_quote_scalar)] @string.special.key))

(flow_mapping
  (flow_node
    (plain_scalar) @string.special.key))

; Scalars
(plain_scalar) @string
(string_scalar) @string
[
  (double_quote_scalar)
  (single_quote_scalar)
] @string
(block_scalar) @string
(escape_sequence) @constant.character.escape

(boolean_scalar) @constant.builtin.boolean
(null_scalar) @constant.builtin
(integer_scalar) @constant.numeric.integer
(float_scalar) @constant.numeric.float
(timestamp_scalar) @constant

; Block scalar headers (`|`, `>-`) and explicit keys
(block_scalar
  [
    "|"
    ">"
  ] @operator)

; Anchors, aliases and tags
(anchor "&" @operator)
(anchor_name) @label
(alias "*" @operator)
(alias_name) @label
(tag) @type

; Directives
(directive_name) @keyword.directive
(yaml_version) @constant.numeric
(tag_handle) @type
(tag_prefix) @string.special
(directive_parameter) @string

; Documents
[
  "---"
  "..."
] @punctuation.special

(comment) @comment.line

; Punctuation
[
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket

[
  ","
  ":"
  "-"
  "?"
] @punctuation.delimiter

(block_sequence_item
  "-" @punctuation.delimiter)
