(Comment) @comment
(Name) @tag
(AttValue) @string
(CharRef) @constant.character.escape
(EntityRef) @constant.character.escape
