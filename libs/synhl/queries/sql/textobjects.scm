(statement) @entry.around
(create_function) @function.around
(comment) @comment.around
