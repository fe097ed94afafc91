(function_declaration body: (_) @function.inside) @function.around
(comment) @comment.inside @comment.around
