; SQL
;
; Every keyword of the grammar is a node of its own (keyword_select, ...); they
; are grouped by role at the end of this file.

; ---------------------------------------------------------------------------
; Names

(identifier) @variable

; Tables, views and other schema objects named in a statement.
(object_reference
  name: (identifier) @type)

(object_reference
  schema: (identifier) @namespace)

(object_reference
  database: (identifier) @namespace)

(relation
  alias: (identifier) @variable)

(term
  alias: (identifier) @variable)

(cross_join
  alias: (identifier) @variable)

(lateral_join
  alias: (identifier) @variable)

(lateral_cross_join
  alias: (identifier) @variable)

(insert
  alias: (identifier) @variable)

; A common table expression is read like a table.
(cte
  (identifier) @type)

(cte
  argument: (identifier) @variable.parameter)

(subquery
  name: (identifier) @type)

(create_query
  name: (identifier) @type)

; Columns.
(field
  name: (identifier) @field)

(field
  column: (identifier) @field)

(column
  name: (identifier) @field)

(column_definition
  name: (identifier) @field)

(column_position
  col_name: (identifier) @field)

(alter_column
  name: (identifier) @field)

(drop_column
  name: (identifier) @field)

(rename_column
  old_name: (identifier) @field)

(rename_column
  new_name: (identifier) @field)

(change_column
  old_name: (identifier) @field)

(create_index
  column: (identifier) @field)

(ordered_columns
  (column
    name: (identifier) @field))

(index_fields
  (field
    name: (identifier) @field))

(assignment
  left: (field
    name: (identifier) @field))

(insert
  (list
    (column
      name: (identifier) @field)))

(table_partition
  key: (identifier) @field)

(all_fields) @variable.builtin

; Named objects of their own kinds.
(constraint
  name: (identifier) @label)

(drop_index
  name: (identifier) @type)

(index_hint
  index_name: (identifier) @type)

(create_database
  name: (identifier) @namespace)

(set_schema
  schema: (identifier) @namespace)

(create_type
  name: (identifier) @type)

(enum_elements
  enum_element: (literal) @type.enum.variant)

; Settings and options.
(set_configuration
  option: (identifier) @property)

(set_configuration
  parameter: (identifier) @property)

(alter_database
  configuration_parameter: (identifier) @property)

(table_option
  name: (identifier) @property)

(table_option
  value: (identifier) @variable)

(storage_parameters
  (identifier) @property)

(create_role
  option: (identifier) @property)

(alter_role
  option: (identifier) @property)

(create_database
  value: (identifier) @variable)

; ---------------------------------------------------------------------------
; Functions and routines

(invocation
  (object_reference
    name: (identifier) @function.call))

(invocation
  (object_reference
    schema: (identifier) @namespace))

((invocation
   (object_reference
     name: (identifier) @function.builtin))
 (#match? @function.builtin
   "^(?i)(count|sum|avg|min|max|coalesce|nullif|greatest|least|array_agg|string_agg|json_agg|jsonb_agg|bool_and|bool_or|every|row_number|rank|dense_rank|ntile|lag|lead|first_value|last_value|nth_value|now|lower|upper|length|substring|trim|replace|concat|round|abs|floor|ceil|date_trunc|extract|to_char|to_date|unnest|generate_series)$"))

(invocation
  unit: (object_reference
    name: (identifier) @type))

(cast
  name: (keyword_cast) @function.builtin)

(cast
  custom_type: (object_reference
    name: (identifier) @type))

(window_function
  (invocation
    (object_reference
      name: (identifier) @function.call)))

(create_function
  (object_reference
    name: (identifier) @function))

(drop_function
  (object_reference
    name: (identifier) @function))

(create_trigger
  (object_reference
    name: (identifier) @function))

(function_argument
  (identifier) @variable.parameter)

(function_argument
  custom_type: (object_reference
    name: (identifier) @type))

(function_declaration
  (identifier) @variable)

(function_declaration
  custom_type: (object_reference
    name: (identifier) @type))

(function_language
  (identifier) @type.builtin)

; Positional and named parameters ($1, @name).
(parameter) @variable.parameter

; ---------------------------------------------------------------------------
; Types

(column_definition
  custom_type: (object_reference
    name: (identifier) @type))

[
  (bigint)
  (binary)
  (bit)
  (char)
  (datetimeoffset)
  (decimal)
  (double)
  (float)
  (int)
  (mediumint)
  (nchar)
  (numeric)
  (nvarchar)
  (smallint)
  (time)
  (timestamp)
  (tinyint)
  (varbinary)
  (varchar)
] @type.builtin

; Sizes, precisions and scales inside a type.
[
  (bigint size: (literal) @constant.numeric.integer)
  (char size: (literal) @constant.numeric.integer)
  (varchar size: (literal) @constant.numeric.integer)
  (nchar size: (literal) @constant.numeric.integer)
  (nvarchar size: (literal) @constant.numeric.integer)
  (int size: (literal) @constant.numeric.integer)
  (decimal precision: (literal) @constant.numeric.integer)
  (numeric precision: (literal) @constant.numeric.integer)
  (decimal scale: (literal) @constant.numeric.integer)
  (numeric scale: (literal) @constant.numeric.integer)
]

; ---------------------------------------------------------------------------
; Literals and comments

; Quoted literals are strings; the others are numbers.
((literal) @string
 (#not-match? @string "^[-+]?[0-9.]"))

((literal) @constant.numeric.integer
 (#match? @constant.numeric.integer "^[-+]?[0-9]+$"))

((literal) @constant.numeric.float
 (#match? @constant.numeric.float "^[-+]?[0-9]*\\.[0-9]+([eE][-+]?[0-9]+)?$"))

(dollar_quote) @string.special

(comment) @comment.line
(marginalia) @comment.block

; ---------------------------------------------------------------------------
; Operators and punctuation

[
  "+"
  "-"
  "*"
  "/"
  "%"
  "^"
  "="
  "<"
  "<="
  "<>"
  "!="
  ">"
  ">="
  "::"
  ":="
] @operator

[
  (op_other)
  (op_unary_other)
  (bang)
] @operator

(distinct_from) @keyword.operator
(not_distinct_from) @keyword.operator
(not_in) @keyword.operator
(not_like) @keyword.operator
(not_similar_to) @keyword.operator
(similar_to) @keyword.operator
(is_not) @keyword.operator

(direction) @keyword.modifier

[
  "("
  ")"
  "["
  "]"
] @punctuation.bracket

[
  ","
  ";"
  "."
  ":"
] @punctuation.delimiter

"`" @punctuation.special
"@" @punctuation.special

; ---------------------------------------------------------------------------
; Keywords

; Data types
[
  (keyword_array) (keyword_bigint) (keyword_bigserial) (keyword_binary) (keyword_bit)
  (keyword_boolean) (keyword_box2d) (keyword_box3d) (keyword_bytea) (keyword_char)
  (keyword_character) (keyword_date) (keyword_datetime) (keyword_datetime2)
  (keyword_datetimeoffset) (keyword_decimal) (keyword_double) (keyword_float) (keyword_geography)
  (keyword_geometry) (keyword_image) (keyword_inet) (keyword_int) (keyword_interval) (keyword_json)
  (keyword_jsonb) (keyword_mediumint) (keyword_money) (keyword_name) (keyword_nchar)
  (keyword_numeric) (keyword_nvarchar) (keyword_object_id) (keyword_oid) (keyword_precision)
  (keyword_real) (keyword_regclass) (keyword_regnamespace) (keyword_regproc) (keyword_regtype)
  (keyword_serial) (keyword_smalldatetime) (keyword_smallint) (keyword_smallmoney)
  (keyword_smallserial) (keyword_string) (keyword_text) (keyword_time) (keyword_timestamp)
  (keyword_timestamptz) (keyword_tinyint) (keyword_uuid) (keyword_varbinary) (keyword_varchar)
  (keyword_varying) (keyword_xml) (keyword_zone)
] @type.builtin

; Type qualifiers
[
  (keyword_unsigned) (keyword_zerofill) (keyword_setof)
] @type.qualifier

; Literal values
[
  (keyword_null) (keyword_current_timestamp)
] @constant.builtin

; Truth values
[
  (keyword_true) (keyword_false)
] @constant.builtin.boolean

; Word operators
[
  (keyword_and) (keyword_or) (keyword_not) (keyword_in) (keyword_is) (keyword_like)
  (keyword_similar) (keyword_between) (keyword_exists) (keyword_any) (keyword_some)
  (keyword_escape)
] @keyword.operator

; Conditional expressions
[
  (keyword_case) (keyword_when) (keyword_then) (keyword_else) (keyword_end)
] @keyword.conditional

; Routine and trigger bodies
[
  (keyword_function) (keyword_procedure) (keyword_language) (keyword_returns) (keyword_return)
] @keyword.function

; Transactions
[
  (keyword_begin) (keyword_commit) (keyword_rollback) (keyword_transaction) (keyword_start)
  (keyword_isolation) (keyword_level) (keyword_read) (keyword_write) (keyword_committed)
  (keyword_uncommitted) (keyword_repeatable) (keyword_serializable) (keyword_snapshot)
  (keyword_atomic)
] @keyword.control

; Kinds of schema object
[
  (keyword_table) (keyword_tables) (keyword_view) (keyword_index) (keyword_schema)
  (keyword_database) (keyword_sequence) (keyword_trigger) (keyword_type) (keyword_extension)
  (keyword_role) (keyword_user) (keyword_column) (keyword_columns) (keyword_constraint)
  (keyword_constraints) (keyword_tablespace) (keyword_enum) (keyword_key) (keyword_primary)
  (keyword_foreign) (keyword_references) (keyword_statistics)
] @keyword.storage.type

; Modifiers of definitions and routines
[
  (keyword_temp) (keyword_temporary) (keyword_unlogged) (keyword_logged) (keyword_materialized)
  (keyword_recursive) (keyword_external) (keyword_unique) (keyword_immutable) (keyword_stable)
  (keyword_volatile) (keyword_strict) (keyword_leakproof) (keyword_parallel) (keyword_safe)
  (keyword_unsafe) (keyword_restricted) (keyword_security) (keyword_definer) (keyword_invoker)
  (keyword_called) (keyword_cost) (keyword_rows) (keyword_support) (keyword_concurrently)
  (keyword_only) (keyword_lateral) (keyword_natural) (keyword_cascade) (keyword_cascaded)
  (keyword_restrict) (keyword_local) (keyword_deferrable) (keyword_deferred) (keyword_immediate)
  (keyword_initially) (keyword_generated) (keyword_always) (keyword_stored) (keyword_virtual)
  (keyword_auto_increment) (keyword_asc) (keyword_desc) (keyword_nulls) (keyword_first)
  (keyword_last) (keyword_variadic) (keyword_inout) (keyword_out) (keyword_replication)
  (keyword_encrypted) (keyword_compression) (keyword_storage) (keyword_plain) (keyword_main)
  (keyword_extended)
] @keyword.modifier

; Statements and clauses
[
  (keyword_action) (keyword_add) (keyword_admin) (keyword_after) (keyword_all) (keyword_alter)
  (keyword_analyze) (keyword_as) (keyword_attribute) (keyword_authorization) (keyword_avro)
  (keyword_before) (keyword_bin_pack) (keyword_brin) (keyword_btree) (keyword_by) (keyword_cache)
  (keyword_cached) (keyword_cast) (keyword_change) (keyword_characteristics) (keyword_check)
  (keyword_collate) (keyword_comment) (keyword_compute) (keyword_conflict) (keyword_connection)
  (keyword_copy) (keyword_create) (keyword_cross) (keyword_csv) (keyword_current) (keyword_cycle)
  (keyword_data) (keyword_declare) (keyword_default) (keyword_delayed) (keyword_delete)
  (keyword_delimited) (keyword_delimiter) (keyword_distinct) (keyword_do) (keyword_drop)
  (keyword_duplicate) (keyword_each) (keyword_encoding) (keyword_engine) (keyword_escaped)
  (keyword_except) (keyword_exclude) (keyword_execute) (keyword_explain) (keyword_fields)
  (keyword_filter) (keyword_following) (keyword_follows) (keyword_for) (keyword_force)
  (keyword_force_not_null) (keyword_force_null) (keyword_force_quote) (keyword_format)
  (keyword_freeze) (keyword_from) (keyword_full) (keyword_gin) (keyword_gist) (keyword_group)
  (keyword_groups) (keyword_hash) (keyword_having) (keyword_header) (keyword_high_priority)
  (keyword_if) (keyword_ignore) (keyword_increment) (keyword_incremental) (keyword_inner)
  (keyword_input) (keyword_insert) (keyword_instead) (keyword_intersect) (keyword_into)
  (keyword_join) (keyword_jsonfile) (keyword_left) (keyword_limit) (keyword_lines)
  (keyword_location) (keyword_low_priority) (keyword_match) (keyword_matched) (keyword_maxvalue)
  (keyword_merge) (keyword_metadata) (keyword_minvalue) (keyword_modify) (keyword_names)
  (keyword_new) (keyword_no) (keyword_none) (keyword_noscan) (keyword_nothing) (keyword_nowait)
  (keyword_of) (keyword_off) (keyword_offset) (keyword_oids) (keyword_old) (keyword_on)
  (keyword_optimize) (keyword_option) (keyword_orc) (keyword_order) (keyword_ordinality)
  (keyword_others) (keyword_outer) (keyword_over) (keyword_overwrite) (keyword_owned)
  (keyword_owner) (keyword_parquet) (keyword_partition) (keyword_partitioned) (keyword_password)
  (keyword_precedes) (keyword_preceding) (keyword_program) (keyword_quote) (keyword_range)
  (keyword_rcfile) (keyword_referencing) (keyword_rename) (keyword_replace) (keyword_reset)
  (keyword_restart) (keyword_returning) (keyword_rewrite) (keyword_right) (keyword_row)
  (keyword_select) (keyword_separator) (keyword_sequencefile) (keyword_session) (keyword_set)
  (keyword_show) (keyword_sort) (keyword_spgist) (keyword_statement) (keyword_stats)
  (keyword_stdin) (keyword_tblproperties) (keyword_terminated) (keyword_textfile) (keyword_ties)
  (keyword_to) (keyword_truncate) (keyword_unbounded) (keyword_uncached) (keyword_union)
  (keyword_unload) (keyword_until) (keyword_update) (keyword_use) (keyword_using) (keyword_vacuum)
  (keyword_valid) (keyword_value) (keyword_values) (keyword_verbose) (keyword_version)
  (keyword_wait) (keyword_where) (keyword_window) (keyword_with) (keyword_without)
] @keyword
