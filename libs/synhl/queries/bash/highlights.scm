(comment) @comment
[(string) (raw_string) (heredoc_body)] @string
(ansi_c_string) @string
(variable_name) @variable
(command_name) @function
(function_definition name: (word) @function)
(number) @constant.numeric
(file_descriptor) @constant.numeric
(special_variable_name) @variable.builtin
(expansion ["${" "}"] @punctuation.special)
(simple_expansion "$" @punctuation.special)
[
  "if" "then" "else" "elif" "fi" "case" "esac" "for" "while" "until" "do" "done"
  "in" "function" "export" "local" "declare" "unset"
] @keyword
["|" "||" "&&" ">" ">>" "<" "&" ";"] @operator
