; Just

(comment) @comment
(shebang) @keyword.directive

; Keywords
[
  "alias"
  "export"
  "import"
  "mod"
  "set"
] @keyword
[
  "if"
  "else"
] @keyword.control.conditional

; Recipes: the name, its parameters and the recipes it depends on
(recipe_header name: (identifier) @function)
(parameter name: (identifier) @variable.parameter)
(variadic_parameter kleene: [
  "*"
  "+"
] @operator)
(dependency name: (identifier) @function.call)
(dependency_expression name: (identifier) @function.call)
(recipe_line_prefix) @punctuation.special

; Attributes: [private], [group('x')], [confirm("sure?")]
(attribute (identifier) @attribute)
(attribute argument: (identifier) @attribute)
(attribute_kv_argument key: (identifier) @variable.parameter)

; Aliases and modules
(alias left: (identifier) @function)
(alias right: (identifier) @function.call)
(module name: (identifier) @namespace)
(module (string) @string.special.path)
(import (string) @string.special.path)

; Variables and settings
(assignment left: (identifier) @variable)
(setting left: (identifier) @property)
"shell" @property
(value (identifier) @variable)
((value (identifier) @constant.builtin)
 (#any-of? @constant.builtin
   "HEX" "HEXLOWER" "HEXUPPER" "PATH_SEP" "PATH_VAR_SEP"
   "CLEAR" "NORMAL" "BOLD" "ITALIC" "UNDERLINE" "INVERT" "HIDE" "STRIKETHROUGH"
   "BLACK" "RED" "GREEN" "YELLOW" "BLUE" "MAGENTA" "CYAN" "WHITE"
   "BG_BLACK" "BG_RED" "BG_GREEN" "BG_YELLOW" "BG_BLUE" "BG_MAGENTA" "BG_CYAN" "BG_WHITE"))

; Just's functions are all built in.
(function_call name: (identifier) @function.builtin)

; Interpolations inside recipe lines and backticks: {{ expression }}
[
  "{{"
  "}}"
] @punctuation.special

; Conditions: if a == b { ... } else { ... }
(if_expression consequence: [
  "{"
  "}"
] @punctuation.bracket)
(regex_literal (string) @string.regexp)

; Literals
(string) @string
(escape_sequence) @constant.character.escape
(external_command) @string.special
(boolean) @constant.builtin.boolean
(numeric_error) @error

; Operators
[
  ":="
  "="
  "=="
  "!="
  "=~"
  "+"
  "/"
  "&&"
] @operator
[
  "@"
  "-@"
  "@-"
  "$"
  "?"
] @punctuation.special

; Punctuation
[
  ":"
  ","
] @punctuation.delimiter
[
  "("
  ")"
  "["
  "]"
  "{"
  "}"
] @punctuation.bracket
