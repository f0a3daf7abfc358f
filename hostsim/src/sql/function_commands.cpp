// Session commands of SQL functions:
//   script FILE MODULE          installs a module's SQL script (MODULE_PATHNAME = MODULE)
//   select NAME [ARG...]        calls a function; an argument is a quoted text, a word, NULL,
//                               and a text may be given as "short 'abc'" or "compressed 'abc'"
//   drop function NAME          (a drop form, see ddl_commands.cpp)
//   grant|revoke execute on function NAME(TYPES) to|from ROLE|public
//                               as in a script; a quoted argument is a quoted identifier
#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "catalog_state.hpp"
#include "elog/raise.hpp"
#include "function_call.hpp"
#include "functions_ddl.hpp"
#include "palloc_text.hpp"
#include "privileges.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "host/fmgr.h"
#include "host/memory.h"
#include "session/commands.hpp"
#include "sql_script.hpp"
#include "statement_source.hpp"
#include "transaction.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

constexpr int kUndefinedFile = MAKE_SQLSTATE('5', '8', 'P', '0', '1');
constexpr int kSyntaxError = MAKE_SQLSTATE('4', '2', '6', '0', '1');
constexpr std::string_view kSelectUsage = "select NAME [[short|compressed] ARG...]";
constexpr std::string_view kScriptUsage = "script FILE MODULE";

constexpr std::string_view kGrantUsage = "grant execute on function NAME[(TYPES)] to ROLE|public [, ...]";
constexpr std::string_view kRevokeUsage = "revoke execute|all on function NAME[(TYPES)] from ROLE|public [, ...]";

// The statements of the script being installed; statements point into it until the next.
std::vector<ScriptStatement>& script_statements() {
  static std::vector<ScriptStatement> statements;
  return statements;
}

// The GRANT or REVOKE a session runs; its statement points into it until the next.
PrivilegeChange& session_privilege_change() {
  static PrivilegeChange change;
  return change;
}

const char* script_path(const Value& file) {
  if (file.text.starts_with('/') || DataDir == nullptr) return palloc_copy(file.text);
  return palloc_copy(std::string(DataDir) + "/" + file.text);
}

// Parses the script into script_statements(); the parse error's text, palloc'd, when it fails.
const char* parse_script(const char* source, const Value& module) {
  auto parsed = parse_sql_script(source, module.text);
  if (!parsed) return palloc_copy(parsed.error().message());
  script_statements() = std::move(*parsed);
  return nullptr;
}

// Reads and parses the script; the text, palloc'd, is the source of every statement in it.
const char* load_script(const Value& file, const Value& module) {
  const char* path = script_path(file);
  const char* source = palloc_file_text(path);
  if (source == nullptr) raise_error(kUndefinedFile, "could not open SQL script \"%s\"", path);
  if (const char* error = parse_script(source, module)) raise_error(kSyntaxError, "%s", error);
  return source;
}

void run_script(const Args& args) {
  expect_arg_count(args, 2, 2, kScriptUsage);
  if (args[0].is_null || args[1].is_null) usage_error(kScriptUsage);
  const char* source = load_script(args[0], args[1]);
  const int count = static_cast<int>(script_statements().size());
  Statement* statements = script_statement_list(script_statements());
  if (count > 0) run_top_level({source, statements, count});
}

// The session's words as one SQL statement: a quoted argument becomes a quoted identifier.
std::string privilege_statement_text(std::string_view verb, const Args& args) {
  std::string text(verb);
  for (const Value& arg : args) {
    text += ' ';
    if (!arg.quoted) {
      text += arg.text;
      continue;
    }
    text += '"';
    for (const char c : arg.text) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += '"';
  }
  return text;
}

// Parses the statement into session_privilege_change(); the parse error's text, palloc'd.
const char* parse_privilege_change(std::string_view verb, const Args& args) {
  auto parsed = parse_privilege_statement(privilege_statement_text(verb, args));
  if (!parsed) return palloc_copy(parsed.error().message());
  session_privilege_change() = std::move(*parsed);
  return nullptr;
}

void run_privilege_change(std::string_view verb, const Args& args, std::string_view usage) {
  if (args.empty() || std::ranges::any_of(args, [](const Value& arg) { return arg.is_null; })) usage_error(usage);
  if (const char* error = parse_privilege_change(verb, args)) raise_error(kSyntaxError, "%s", error);
  const PrivilegeChange& change = session_privilege_change();
  Statement* statement = make_statement(T_GrantStmt, change.grant ? CMDTAG_GRANT : CMDTAG_REVOKE);
  statement->effect = change_privileges;
  statement->effect_arg = &change;
  run_top_level({statement_source(verb, args), statement, 1});
}

void run_select(const Args& args) {
  if (args.empty() || args[0].is_null) usage_error(kSelectUsage);
  CallArgument arguments[FUNC_MAX_ARGS];
  int count = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (count == FUNC_MAX_ARGS) raise_error(MAKE_SQLSTATE('5', '4', '0', '2', '3'), "cannot pass more than %d arguments to a function", FUNC_MAX_ARGS);
    VarlenaForm form = VarlenaForm::Plain;
    if (i + 1 < args.size() && (args[i].is_word("short") || args[i].is_word("compressed"))) {
      form = args[i].is_word("short") ? VarlenaForm::Short : VarlenaForm::Compressed;
      ++i;
    }
    arguments[count++] = {&args[i], form};
  }
  refuse_in_aborted_block();
  select_function(args[0].text.c_str(), arguments, count);
}

const SessionCommand kCommands[] = {
    {"script", run_script, kScriptUsage},
    {"select", run_select, kSelectUsage},
    {"grant", [](const Args& a) { run_privilege_change("grant", a, kGrantUsage); }, kGrantUsage},
    {"revoke", [](const Args& a) { run_privilege_change("revoke", a, kRevokeUsage); }, kRevokeUsage},
};

const bool registered = (register_session_commands(kCommands), true);

}  // namespace
}  // namespace hostsim::sql
