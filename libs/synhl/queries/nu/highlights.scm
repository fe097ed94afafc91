(comment) @comment
(val_string) @string
(val_number) @constant.numeric
(val_bool) @constant.builtin.boolean
(val_nothing) @constant.builtin
(val_variable) @variable
(cmd_identifier) @function
