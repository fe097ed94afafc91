([(line_comment !doc) (block_comment !doc)] @injection.content
 (#set! injection.language "comment"))

((line_comment doc: (doc_comment) @injection.content)
 (#set! injection.language "markdown"))

((macro_invocation
   (token_tree) @injection.content)
 (#set! injection.language "rust")
 (#set! injection.include-children))

((macro_invocation
   macro: (identifier) @_html
   (#eq? @_html "html")
   (token_tree) @injection.content)
 (#set! injection.language "html")
 (#set! injection.include-children))

((call_expression
   function: (scoped_identifier
     path: (identifier) @_regex (#eq? @_regex "Regex")
     name: (identifier) @_new (#eq? @_new "new"))
   arguments: (arguments (raw_string_literal (string_content) @injection.content)))
 (#set! injection.language "regex"))

((macro_invocation
   macro: (identifier) @_format_macro
   (#any-of? @_format_macro "format" "print" "println" "eprint" "eprintln" "write" "writeln" "panic" "format_args")
   (token_tree . (string_literal (string_content) @injection.content)))
 (#set! injection.language "rust_format_args"))
