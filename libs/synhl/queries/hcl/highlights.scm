; HCL

(identifier) @variable

; Blocks: the block type, then its labels.
(block (identifier) @type)
(block (string_lit) @string.special)
(block_start) @punctuation.bracket
(block_end) @punctuation.bracket

; Attributes and object keys
(attribute (identifier) @variable.other.member)
(object_elem key: (expression (variable_expr (identifier) @variable.other.member)))
(get_attr (identifier) @variable.other.member)

; Names that the configuration languages give a meaning
((variable_expr (identifier) @variable.builtin)
 (#any-of? @variable.builtin "var" "local" "module" "data" "path" "terraform" "each" "count" "self"))

; Functions
(function_call (identifier) @function.call)
(function_arguments (ellipsis) @punctuation.special)

; Literals
(string_lit) @string
(quoted_template) @string
(template_literal) @string
(heredoc_template) @string
(heredoc_identifier) @label
(heredoc_start) @punctuation.special
(numeric_lit) @constant.numeric
(bool_lit) @constant.builtin.boolean
(null_lit) @constant.builtin

; Templates: interpolations and directives
[
  (template_interpolation_start)
  (template_interpolation_end)
  (template_directive_start)
  (template_directive_end)
  (strip_marker)
] @punctuation.special
[
  "if"
  "else"
  "endif"
] @keyword.control.conditional
[
  "for"
  "endfor"
  "in"
] @keyword.control.repeat
(for_intro ["for" "in"] @keyword.control.repeat)
(for_cond "if" @keyword.control.conditional)

(comment) @comment.line

; Operators and punctuation
[
  "!"
  "!="
  "%"
  "&&"
  "*"
  "+"
  "-"
  "/"
  "<"
  "<="
  "=="
  ">"
  ">="
  "||"
  "?"
  ":"
  "=>"
  "="
] @operator
[
  (splat)
  (attr_splat)
  (full_splat)
] @operator
[
  "("
  ")"
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket
[
  (object_start)
  (object_end)
  (tuple_start)
  (tuple_end)
] @punctuation.bracket
[
  "."
  ","
] @punctuation.delimiter
