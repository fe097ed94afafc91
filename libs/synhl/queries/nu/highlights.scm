; Nushell

(comment) @comment
(shebang) @keyword.directive

; ---------------------------------------------------------------------------
; Keywords

[
  "def"
  "alias"
  "extern"
] @keyword.function
[
  "module"
  "use"
  "export"
  "export-env"
] @keyword.control.import
[
  "let"
  "mut"
  "const"
] @keyword.storage
[
  "if"
  "else"
  "match"
] @keyword.control.conditional
[
  "for"
  "loop"
  "while"
] @keyword.control.repeat
(ctrl_for "in" @keyword.control.repeat)
[
  "try"
  "catch"
  "finally"
] @keyword.control.exception
"where" @keyword

; Commands that steer the flow of a script
((command head: (cmd_identifier) @keyword.control.return)
 (#eq? @keyword.control.return "return"))
((command head: (cmd_identifier) @keyword.control.repeat)
 (#any-of? @keyword.control.repeat "break" "continue"))
((command head: (cmd_identifier) @keyword.control.import)
 (#any-of? @keyword.control.import "source" "source-env" "hide" "hide-env"))

; ---------------------------------------------------------------------------
; Commands and declarations

((command head: (cmd_identifier) @function.call)
 (#not-any-of? @function.call "return" "break" "continue" "source" "source-env" "hide" "hide-env"))
(command head: [
  "^"
  "%"
] @punctuation.special)
(decl_def unquoted_name: (cmd_identifier) @function)
(decl_alias unquoted_name: (cmd_identifier) @function)
(decl_extern unquoted_name: (cmd_identifier) @function)
(decl_module unquoted_name: (cmd_identifier) @namespace)
(decl_use module: (unquoted) @namespace)
(scope_pattern unquoted_name: (cmd_identifier) @function)
(scope_pattern wildcard: (wild_card) @punctuation.special)
(command_list cmd: (cmd_identifier) @function)
(param_completer command: (cmd_identifier) @function.call)
(attribute type: (attribute_identifier) @attribute)
"@" @attribute

; Flags of calls and of declared parameters
[
  (long_flag)
  (short_flag)
  (param_long_flag)
  (param_short_flag)
  (flag_capsule)
] @constant

; Parameters and their types
(parameter param_name: (identifier) @variable.parameter)
(param_opt name: (identifier) @variable.parameter)
(param_rest name: (identifier) @variable.parameter)
(flat_type) @type.builtin
["list" "record" "table" "oneof" "one-of"] @type.builtin
(collection_type key: (identifier) @variable.other.member)

; ---------------------------------------------------------------------------
; Variables

(val_variable) @variable
(val_variable name: [
  "nu"
  "env"
  "in"
] @variable.builtin)
(stmt_let var_name: (identifier) @variable)
(stmt_mut var_name: (identifier) @variable.mutable)
(stmt_const var_name: (identifier) @constant)
(ctrl_for looping_var: (identifier) @variable)
(env_var variable: (identifier) @variable)
(path) @variable.other.member
(record_entry key: (identifier) @variable.other.member)
(default_arm default_pattern: "_" @variable.builtin)

; ---------------------------------------------------------------------------
; Literals

(val_string) @string
[
  (escaped_interpolated_content)
  (unescaped_interpolated_content)
] @string
["$\"" "$'" "\"" "'" "`"] @string
[
  (escape_sequence)
  (inter_escape_sequence)
] @constant.character.escape
[
  (val_number)
  (val_duration)
  (val_filesize)
  (val_binary)
] @constant.numeric
(val_date) @constant
(val_bool) @constant.builtin.boolean
(val_nothing) @constant.builtin

; ---------------------------------------------------------------------------
; Operators

(expr_binary opr: _ @operator)
(where_predicate opr: _ @operator)
(assignment opr: _ @operator)
[
  "and" "or" "xor" "not" "mod" "has" "not-has" "like" "not-like" "not-in"
  "starts-with" "not-starts-with" "ends-with" "not-ends-with"
  "bit-and" "bit-or" "bit-xor" "bit-shl" "bit-shr"
] @keyword.operator
; "in" is also the name of the $in variable.
(expr_binary opr: "in" @keyword.operator)
(where_predicate opr: "in" @keyword.operator)
[
  "=" "|" "=>"
  ".." "..<" "..=" "..." "...$" "...(" "...[" "...{"
  "e>" "e>>" "e>|" "o>" "o>>" "o>|" "e+o>" "e+o>>" "e+o>|" "o+e>" "o+e>>" "o+e>|"
  "err>" "err>>" "err>|" "out>" "out>>" "out>|"
  "err+out>" "err+out>>" "err+out>|" "out+err>" "out+err>>" "out+err>|"
] @operator

; ---------------------------------------------------------------------------
; Punctuation

["$" "?"] @punctuation.special
[":" "," ";" "->"] @punctuation.delimiter
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
