; Diff

; Changed lines
(addition) @diff.plus
(deletion) @diff.minus
(comment) @comment

; File headers: the command line, the old and new names, index, mode and rename lines
[
  "diff" "index" "new" "deleted" "old" "file" "mode" "rename" "from" "to" "similarity"
  "Binary" "files" "and" "differ"
] @keyword
(command (argument) @constant)
(old_file) @diff.minus
(new_file) @diff.plus
(filename) @string.special.path
(commit) @constant
".." @punctuation.delimiter
[(mode) (score)] @constant.numeric.integer

; Hunk headers: the line ranges stand out from the section name after them
(location) @attribute
(linerange) @constant.numeric
