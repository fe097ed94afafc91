(function_definition name: (identifier) @symbol.function)
(class_definition name: (identifier) @symbol.class)
