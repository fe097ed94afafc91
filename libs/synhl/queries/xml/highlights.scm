; XML

; Elements and attributes
(STag (Name) @tag)
(ETag (Name) @tag)
(EmptyElemTag (Name) @tag)

; A prefixed name (`xsl:template`) shows its namespace.
((Name) @namespace
 (#match? @namespace "^[A-Za-z_][A-Za-z0-9_.-]*:"))

(Attribute (Name) @attribute)
(Attribute (AttValue) @string)
(AttValue) @string

; The XML declaration and processing instructions
(XMLDecl ["xml" "version" "encoding" "standalone"] @keyword)
(XMLDecl ["<?" "?>"] @punctuation.special)
(VersionNum) @constant.numeric
(EncName) @string.special
(XMLDecl ["yes" "no"] @constant.builtin.boolean)

(PI (PITarget) @keyword.directive)
(PI ["<?" "?>"] @punctuation.special)
(StyleSheetPI ["xml-stylesheet"] @keyword.directive)
(XmlModelPI ["xml-model"] @keyword.directive)
(PseudoAtt (Name) @attribute)
(PseudoAttValue) @string

; The document type and its declarations
(doctypedecl "DOCTYPE" @keyword.directive)
(doctypedecl (Name) @type)
[
  "ELEMENT"
  "ATTLIST"
  "ENTITY"
  "NOTATION"
] @keyword.directive
(elementdecl (Name) @tag)
(AttlistDecl (Name) @tag)
(AttDef (Name) @attribute)
(GEDecl (Name) @constant)
(PEDecl (Name) @constant)
(NotationDecl (Name) @type)
[
  "PUBLIC"
  "SYSTEM"
  "NDATA"
] @keyword
[
  "EMPTY"
  "ANY"
  "#PCDATA"
] @type.builtin
(StringType) @type.builtin
(TokenizedType) @type.builtin
[
  "#REQUIRED"
  "#IMPLIED"
  "#FIXED"
] @keyword.storage.modifier
(Enumeration (Nmtoken) @type.enum.variant)
(NotationType (Name) @type.enum.variant)
(PubidLiteral) @string.special
(SystemLiteral (URI) @string.special.path)
(SystemLiteral) @string
(EntityValue) @string

; References
(EntityRef) @constant.character.escape
(CharRef) @constant.character.escape
(PEReference) @constant.character.escape

; Text
(CharData) @spell
(CDSect (CDStart) @keyword)
(CDSect "]]>" @keyword)
(CData) @markup.raw.block

(Comment) @comment.block

; Punctuation
[
  "<"
  ">"
  "</"
  "/>"
  "<!"
  "<!["
] @punctuation.bracket
[
  "["
  "]"
  "("
  ")"
] @punctuation.bracket
(Attribute "=" @operator)
[
  "|"
  ","
] @punctuation.delimiter
[
  "?"
  "*"
  "+"
] @operator
[
  "\""
  "'"
] @punctuation.delimiter
