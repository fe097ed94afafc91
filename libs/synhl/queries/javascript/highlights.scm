; JavaScript uses the shared ECMAScript highlights.

; inherits: ecma
