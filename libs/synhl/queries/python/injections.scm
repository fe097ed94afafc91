((comment) @injection.content
 (#set! injection.language "comment"))

; Patterns given to the re module
((call
   function: (attribute
     object: (identifier) @_re
     attribute: (identifier) @_fn)
   arguments: (argument_list
     .
     (string
       (string_content) @injection.content)))
 (#eq? @_re "re")
 (#any-of? @_fn "compile" "match" "fullmatch" "search" "findall" "finditer" "split" "sub" "subn")
 (#set! injection.language "regex"))
