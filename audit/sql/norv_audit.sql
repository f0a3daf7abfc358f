-- The audit filter's SQL functions, run by CREATE EXTENSION norv_audit, which puts the control
-- file's module_pathname in place of MODULE_PATHNAME.
\echo Use "CREATE EXTENSION norv_audit" to load this file. \quit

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

-- Whoever may call these can switch auditing off, so only superusers may. Grant EXECUTE to the
-- roles that administer auditing, e.g.
--   GRANT EXECUTE ON FUNCTION norv_audit_config_enable(text), norv_audit_config_disable(text),
--     norv_audit_config_toggle(text), norv_audit_config_show() TO audit_admin;
REVOKE EXECUTE ON FUNCTION norv_audit_config_enable(text), norv_audit_config_disable(text),
  norv_audit_config_toggle(text), norv_audit_config_show() FROM PUBLIC;
