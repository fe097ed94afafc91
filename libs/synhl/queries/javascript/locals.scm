; JavaScript locals come from the shared ECMAScript queries.

; inherits: _javascript,ecma
