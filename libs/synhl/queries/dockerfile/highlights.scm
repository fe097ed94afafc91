; Dockerfile

; Parser directives (# syntax=..., # escape=..., # check=...) are comments that
; configure the build.
((comment) @comment
 (#not-match? @comment "^#\\s*(syntax|escape|check)\\s*="))
((comment) @keyword.directive
 (#match? @keyword.directive "^#\\s*(syntax|escape|check)\\s*="))

; Instructions
[
  "FROM" "AS" "RUN" "CMD" "LABEL" "EXPOSE" "ENV" "ADD" "COPY" "ENTRYPOINT" "VOLUME" "USER"
  "WORKDIR" "ARG" "ONBUILD" "STOPSIGNAL" "HEALTHCHECK" "SHELL" "MAINTAINER" "CROSS_BUILD"
] @keyword
"NONE" @constant.builtin

; Images: name, tag and digest, and the name of a build stage
(image_name) @string.special
[(image_tag) (image_digest)] @constant
(image_alias) @label

; Options (--from=build, --chown=...) and RUN's mount option
(param) @constant
(mount_param name: "mount" @constant)
"--" @constant
(mount_param_param) @string.special

; Build arguments, environment variables and labels
(arg_instruction name: (unquoted_string) @variable.parameter)
(env_pair name: (unquoted_string) @variable)
(label_pair key: (unquoted_string) @property)
(arg_instruction default: (unquoted_string) @string)
(env_pair value: (unquoted_string) @string)
(label_pair value: (unquoted_string) @string)
(user_instruction user: (unquoted_string) @string.special)
(user_instruction group: (unquoted_string) @string.special)
(expansion (variable) @variable)
[
  "$"
  "{"
  "}"
] @punctuation.special

; Literals
[(double_quoted_string) (single_quoted_string) (json_string)] @string
(escape_sequence) @constant.character.escape
(expose_port) @constant.numeric.integer
(path) @string.special.path
[(heredoc_marker) (heredoc_end)] @label
(heredoc_line) @string
(line_continuation) @punctuation.special

; Punctuation
"=" @operator
[
  ":"
  "@"
  ","
] @punctuation.delimiter
[
  "["
  "]"
] @punctuation.bracket
