((comment) @injection.content
 (#set! injection.language "comment"))

; Patterns given to the regexp package
((call_expression
   function: (selector_expression
     operand: (identifier) @_pkg
     field: (field_identifier) @_fn)
   arguments: (argument_list
     .
     [
       (raw_string_literal (raw_string_literal_content) @injection.content)
       (interpreted_string_literal (interpreted_string_literal_content) @injection.content)
     ]))
 (#eq? @_pkg "regexp")
 (#any-of? @_fn "Compile" "MustCompile" "CompilePOSIX" "MustCompilePOSIX" "MatchString" "Match")
 (#set! injection.language "regex"))
