-- The audit filter's SQL functions. Install with the extension's library as MODULE_PATHNAME.

-- Sets one switch of the active mode: a category key in events mode, a level in importance mode.
CREATE FUNCTION norv_audit_config_enable(name text) RETURNS void
  AS 'MODULE_PATHNAME', 'norv_audit_config_enable' LANGUAGE C;
CREATE FUNCTION norv_audit_config_disable(name text) RETURNS void
  AS 'MODULE_PATHNAME', 'norv_audit_config_disable' LANGUAGE C;

-- Makes 'importance' or 'events' the active mode.
CREATE FUNCTION norv_audit_config_toggle(mode text) RETURNS void
  AS 'MODULE_PATHNAME', 'norv_audit_config_toggle' LANGUAGE C;

-- The active filter: the two mode rows, then every switch of the active mode.
CREATE FUNCTION norv_audit_config_show() RETURNS TABLE (name text, enabled boolean)
  AS 'MODULE_PATHNAME', 'norv_audit_config_show' LANGUAGE C;
