(function_declaration body: (block)? @function.inside) @function.around
(method_declaration body: (block)? @function.inside) @function.around
(type_declaration) @class.around
(parameter_list (_) @parameter.inside @parameter.around)
(argument_list (_) @parameter.inside @parameter.around)
(comment) @comment.inside @comment.around
