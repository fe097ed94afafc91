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

; Block doc comments (/** */ and /*! */) are Markdown too.
((block_comment doc: (doc_comment) @injection.content)
 (#set! injection.language "markdown"))

; #[doc = "..."] attributes
((attribute_item
   (attribute
     (identifier) @_doc
     value: (string_literal (string_content) @injection.content)))
 (#eq? @_doc "doc")
 (#set! injection.language "markdown"))

; Regex::new("...") and RegexBuilder::new("...") with ordinary strings
((call_expression
   function: (scoped_identifier
     path: (identifier) @_regex (#any-of? @_regex "Regex" "RegexBuilder" "RegexSet" "BytesRegex")
     name: (identifier) @_new (#eq? @_new "new"))
   arguments: (arguments (string_literal (string_content) @injection.content)))
 (#set! injection.language "regex"))

; Macros whose format string follows a first argument: write!(f, "..."),
; assert!(cond, "..."), assert_eq!(a, b, "...") is left alone.
((macro_invocation
   macro: (identifier) @_format_macro
   (#any-of? @_format_macro "write" "writeln" "assert" "debug_assert")
   (token_tree
     .
     (_)
     .
     ","
     .
     (string_literal (string_content) @injection.content)))
 (#set! injection.language "rust_format_args"))

; The same macros called by path (std::println!, core::write!)
((macro_invocation
   macro: (scoped_identifier
     name: (identifier) @_format_macro)
   (#any-of? @_format_macro "format" "print" "println" "eprint" "eprintln" "panic" "format_args")
   (token_tree . (string_literal (string_content) @injection.content)))
 (#set! injection.language "rust_format_args"))
