-- The show function declared with a row of the wrong width.
CREATE FUNCTION show_three_columns() RETURNS TABLE (name text, enabled boolean, extra integer)
  AS 'MODULE_PATHNAME', 'norv_audit_config_show' LANGUAGE C;
