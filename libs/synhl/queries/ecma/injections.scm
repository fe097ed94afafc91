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
