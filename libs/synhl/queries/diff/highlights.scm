(addition) @diff.plus
(deletion) @diff.minus
(location) @attribute
(filename) @string.special.path
(commit) @constant
(comment) @comment
