; Bash

; Commands and functions
(command_name) @function.call

((command_name (word) @function.builtin)
 (#any-of? @function.builtin
   "alias" "bg" "bind" "builtin" "caller" "cd" "command" "compgen" "complete" "compopt" "dirs" "disown"
   "echo" "enable" "eval" "exec" "exit" "fc" "fg" "getopts" "hash" "help" "history" "jobs" "kill" "let"
   "logout" "mapfile" "popd" "printf" "pushd" "pwd" "read" "readarray" "return" "set" "shift" "shopt"
   "source" "suspend" "test" "times" "trap" "true" "false" "type" "ulimit" "umask" "unalias" "wait" "."))

(function_definition name: (word) @function)

; Arguments: options stand out, other words are plain text.
((command argument: (word) @string)
 (#not-match? @string "^--?[A-Za-z0-9]"))
((command argument: (word) @constant)
 (#match? @constant "^--?[A-Za-z0-9]"))
(command argument: (concatenation (word) @string))

; Variables
(variable_name) @variable
(special_variable_name) @variable.builtin
((variable_name) @variable.builtin
 (#any-of? @variable.builtin
   "HOME" "PATH" "PWD" "OLDPWD" "IFS" "PS1" "PS2" "SHELL" "USER" "UID" "EUID" "RANDOM" "LINENO" "SECONDS"
   "BASH" "BASH_VERSION" "BASH_SOURCE" "BASH_REMATCH" "FUNCNAME" "COMP_WORDS" "COMP_CWORD" "COMP_LINE"
   "COMPREPLY" "OPTARG" "OPTIND" "REPLY" "PIPESTATUS"))
(variable_assignment name: (variable_name) @variable)
(for_statement variable: (variable_name) @variable)

(expansion ["${" "}"] @punctuation.special)
(simple_expansion "$" @punctuation.special)
(command_substitution ["$(" ")" "`"] @punctuation.special)
(arithmetic_expansion ["$((" "))"] @punctuation.special)
(process_substitution ["<(" ">(" ")"] @punctuation.special)
(expansion operator: _ @operator)

; Literals
(string) @string
(raw_string) @string
(ansi_c_string) @string
(translated_string) @string
(heredoc_body) @string
(heredoc_content) @string
[
  (heredoc_start)
  (heredoc_end)
] @label
(regex) @string.regexp
(extglob_pattern) @string.regexp
(number) @constant.numeric
(file_descriptor) @constant.numeric
(test_operator) @operator

(comment) @comment.line
((program . (comment) @keyword.directive)
 (#match? @keyword.directive "^#!"))

; Keywords
[
  "if"
  "then"
  "else"
  "elif"
  "fi"
  "case"
  "esac"
] @keyword.control.conditional
[
  "for"
  "select"
  "while"
  "until"
  "do"
  "done"
] @keyword.control.repeat
"in" @keyword
"function" @keyword.function
[
  "export"
  "local"
  "declare"
  "typeset"
  "readonly"
] @keyword.storage
[
  "unset"
  "unsetenv"
] @keyword

; Operators and punctuation
[
  "|"
  "|&"
  "||"
  "&&"
  "&"
  ">"
  ">>"
  "<"
  "<<"
  "<<-"
  "<<<"
  "&>"
  "&>>"
  ">&"
  "<&"
  ">|"
  "="
  "+="
  "=="
  "!="
  "=~"
  "!"
] @operator
[
  ";"
  ";;"
  ";&"
  ";;&"
] @punctuation.delimiter
[
  "("
  ")"
  "(("
  "))"
  "{"
  "}"
  "["
  "]"
  "[["
  "]]"
] @punctuation.bracket
