[
  (select)
  (from)
  (where)
  (subquery)
] @indent
