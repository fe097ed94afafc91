; C

(identifier) @variable
((identifier) @constant
 (#match? @constant "^[A-Z][A-Z0-9_]+$"))
(field_identifier) @variable.other.member
(statement_identifier) @label

; Types
(type_identifier) @type
(primitive_type) @type.builtin
(sized_type_specifier) @type.builtin
(type_qualifier) @type.qualifier
(storage_class_specifier) @keyword.storage.modifier
(enumerator name: (identifier) @type.enum.variant)
((type_identifier) @type.builtin
 (#match? @type.builtin "^(u?int(8|16|32|64|ptr|max)?_t|size_t|ssize_t|ptrdiff_t|bool|FILE)$"))

; Functions
(function_declarator declarator: (identifier) @function)
(function_declarator declarator: (parenthesized_declarator (pointer_declarator declarator: (identifier) @function)))
(call_expression function: (identifier) @function.call)
(call_expression function: (field_expression field: (field_identifier) @function.method))
(parameter_declaration declarator: (identifier) @variable.parameter)
(parameter_declaration declarator: (pointer_declarator declarator: (identifier) @variable.parameter))
(variadic_parameter) @variable.parameter

; The preprocessor
(preproc_def name: (identifier) @constant)
(preproc_function_def name: (identifier) @function.macro)
(preproc_params (identifier) @variable.parameter)
(preproc_call directive: (preproc_directive) @keyword.directive)
(preproc_directive) @keyword.directive
(preproc_arg) @constant
(preproc_defined) @function.macro
(preproc_include path: (string_literal) @string.special.path)
(system_lib_string) @string.special.path
["#include" "#define" "#if" "#ifdef" "#ifndef" "#else" "#elif" "#elifdef" "#elifndef" "#endif"] @keyword.directive
"defined" @function.macro

; Literals
(string_literal) @string
(char_literal) @constant.character
(escape_sequence) @constant.character.escape
(number_literal) @constant.numeric
[(true) (false)] @constant.builtin.boolean
(null) @constant.builtin

(comment) @comment.line
((comment) @comment.block
 (#match? @comment.block "^/\\*"))
((comment) @comment.block.documentation
 (#match? @comment.block.documentation "^/\\*\\*[^/]"))

; Attributes
(attribute_specifier) @attribute
(attribute_declaration) @attribute
(ms_declspec_modifier) @attribute

; Keywords
["typedef" "struct" "union" "enum"] @keyword.storage.type
["static" "extern" "register" "auto" "inline" "thread_local" "__thread"] @keyword.storage.modifier
["const" "volatile" "restrict" "_Atomic" "constexpr" "__restrict__"] @type.qualifier
["if" "else" "switch" "case" "default"] @keyword.control.conditional
["for" "while" "do" "break" "continue"] @keyword.control.repeat
"return" @keyword.control.return
"goto" @keyword.control
["sizeof" "offsetof" "alignof" "_Alignof" "_Generic"] @keyword.operator
["asm" "__asm__"] @keyword.directive

; Operators and punctuation
["=" "+=" "-=" "*=" "/=" "%=" "&=" "|=" "^=" "<<=" ">>="] @operator
["==" "!=" "<" "<=" ">" ">="] @operator
["+" "-" "*" "/" "%" "&" "|" "^" "~" "!" "<<" ">>" "&&" "||" "->" "++" "--" "?"] @operator
(conditional_expression ":" @operator)
["(" ")" "[" "]" "{" "}"] @punctuation.bracket
["," "." ";" ":"] @punctuation.delimiter
"..." @punctuation.special
