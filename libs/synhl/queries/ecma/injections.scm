; Tagged templates take the tag's language: css`...`, html`...`, sql`...`.
(call_expression
  function: (identifier) @injection.language
  arguments: (template_string) @injection.content)

(call_expression
  function: (member_expression
    property: (property_identifier) @injection.language)
  arguments: (template_string) @injection.content)

; styled.div`...` and friends hold CSS.
(call_expression
  function: (member_expression
    object: (identifier) @_styled
    (#eq? @_styled "styled"))
  arguments: (template_string) @injection.content
  (#set! injection.language "css"))

((regex_pattern) @injection.content
 (#set! injection.language "regex"))

((comment) @injection.content
 (#match? @injection.content "^/\\*\\*")
 (#set! injection.language "jsdoc"))

((comment) @injection.content
 (#not-match? @injection.content "^/\\*\\*")
 (#set! injection.language "comment"))

; element.innerHTML = `...` and element.outerHTML = `...`
(assignment_expression
  left: (member_expression
    property: (property_identifier) @_prop
    (#any-of? @_prop "innerHTML" "outerHTML"))
  right: (template_string) @injection.content
  (#set! injection.language "html"))

; new RegExp("...") and RegExp("...")
((new_expression
   constructor: (identifier) @_re
   arguments: (arguments . (string (string_fragment) @injection.content)))
 (#eq? @_re "RegExp")
 (#set! injection.language "regex"))

((call_expression
   function: (identifier) @_re
   arguments: (arguments . (string (string_fragment) @injection.content)))
 (#eq? @_re "RegExp")
 (#set! injection.language "regex"))
