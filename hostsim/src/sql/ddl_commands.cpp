// Session commands of data-definition statements: each runs as a utility statement whose
// standard processing changes the catalog. "create table t index t_idx" and the like.
#include <array>

#include "ddl.hpp"
#include "extension.hpp"
#include "functions_ddl.hpp"
#include "host/memory.h"
#include "session/commands.hpp"
#include "statement_source.hpp"
#include "utility.hpp"

namespace hostsim::sql {
namespace {

// A form of a statement: its words after the command's name. "$" takes a name, "$..." one or
// more words, "@word" the word itself (passed on), any other word must be there as it is.
struct Form {
  // Parts are separated by exactly one space: match cuts at each space and reads the first
  // character of every part, so a doubled space would hand it an empty one.
  std::string_view pattern;
  NodeTag node;
  CommandTag command;
  // Gets the Words list that match built, by way of the statement's effect_arg.
  void (*effect)(const void*);
  bool (*fits)(const void*) = nullptr;  // a further check of the words
};

constexpr std::array kCreateForms{
    Form{"table $...", T_CreateStmt, CMDTAG_CREATE_TABLE, create_table, table_definition_fits},
    Form{"database $", T_CreatedbStmt, CMDTAG_CREATE_DATABASE, create_database},
    Form{"schema $", T_CreateSchemaStmt, CMDTAG_CREATE_SCHEMA, create_schema},
    Form{"role $", T_CreateRoleStmt, CMDTAG_CREATE_ROLE, create_role},
    Form{"role $ @superuser", T_CreateRoleStmt, CMDTAG_CREATE_ROLE, create_role},
    Form{"extension $", T_CreateExtensionStmt, CMDTAG_CREATE_EXTENSION, create_extension},
};

// No input fits two of these forms, since they differ in a fixed word or in the number of words,
// so their order is free. The "@" words matter because several forms share alter_table: "table t
// add column c" arrives as {t, add, c}, "table t" as {t}.
constexpr std::array kAlterForms{
    Form{"table $ rename to $", T_RenameStmt, CMDTAG_ALTER_TABLE, rename_relation},
    Form{"index $ rename to $", T_RenameStmt, CMDTAG_ALTER_INDEX, rename_relation},
    Form{"table $ @add column $", T_AlterTableStmt, CMDTAG_ALTER_TABLE, alter_table},
    Form{"table $ @drop column $", T_AlterTableStmt, CMDTAG_ALTER_TABLE, alter_table},
    Form{"table $ @alter column $", T_AlterTableStmt, CMDTAG_ALTER_TABLE, alter_table},
    Form{"table $", T_AlterTableStmt, CMDTAG_ALTER_TABLE, alter_table},
    Form{"database $ rename to $", T_RenameStmt, CMDTAG_ALTER_DATABASE, rename_database},
    Form{"database $ set", T_AlterDatabaseSetStmt, CMDTAG_ALTER_DATABASE, alter_database},
    Form{"database $ set $...", T_AlterDatabaseSetStmt, CMDTAG_ALTER_DATABASE, alter_database},
    Form{"database $", T_AlterDatabaseStmt, CMDTAG_ALTER_DATABASE, alter_database},
    Form{"role $ rename to $", T_RenameStmt, CMDTAG_ALTER_ROLE, rename_role},
};

// Only tables can be dropped several at a time; "drop index a b" leaves a word over, fits no form
// and ends in the usage error.
constexpr std::array kDropForms{
    Form{"table $...", T_DropStmt, CMDTAG_DROP_TABLE, drop_tables},
    Form{"index $", T_DropStmt, CMDTAG_DROP_INDEX, drop_index},
    Form{"database $", T_DropdbStmt, CMDTAG_DROP_DATABASE, drop_database},
    Form{"schema $", T_DropStmt, CMDTAG_DROP_SCHEMA, drop_schema},
    Form{"role $", T_DropRoleStmt, CMDTAG_DROP_ROLE, drop_role},
    Form{"function $", T_DropStmt, CMDTAG_DROP_FUNCTION, drop_function},
};

constexpr std::array kTruncateForms{
    Form{"table $...", T_TruncateStmt, CMDTAG_TRUNCATE_TABLE, truncate_tables},
};

constexpr std::array kSetForms{
    Form{"role $", T_VariableSetStmt, CMDTAG_SET, set_role},
};

// A pattern of fixed words stores nothing, so the effect gets a list whose count is 0.
constexpr std::array kResetForms{
    Form{"role", T_VariableSetStmt, CMDTAG_RESET, reset_role},
};

constexpr std::array kDiscardForms{
    Form{"all", T_DiscardStmt, CMDTAG_DISCARD_ALL, discard_all},
};

// The names the form takes from the arguments, in a palloc'd list; null when it does not fit.
Words* match(std::string_view pattern, const Args& args) {
  // Each argument adds at most one item, so args.size() slots are enough, and the zeroed block
  // starts count at 0. The items point into the strings of args, which must therefore outlive the
  // run of the statement. A list given up on a mismatch is not freed here.
  auto* words = static_cast<Words*>(palloc0(sizeof(Words) + args.size() * sizeof(const char*)));
  size_t arg = 0;
  while (!pattern.empty()) {
    const size_t end = pattern.find(' ');
    const std::string_view part = pattern.substr(0, end);
    pattern = end == std::string_view::npos ? std::string_view() : pattern.substr(end + 1);
    if (part == "$...") {
      // At least one word is required, which is why "database $ set" is a form of its own beside
      // "database $ set $...".
      if (arg == args.size()) return nullptr;
      while (arg < args.size()) {
        if (args[arg].is_null) return nullptr;
        words->items[words->count++] = args[arg++].text.c_str();
      }
    } else if (arg == args.size() || args[arg].is_null) {
      return nullptr;
    } else if (part == "$") {
      words->items[words->count++] = args[arg++].text.c_str();
    } else if (part.front() == '@') {
      if (!args[arg].is_word(part.substr(1))) return nullptr;
      words->items[words->count++] = args[arg++].text.c_str();
    } else if (!args[arg++].is_word(part)) {
      return nullptr;
    }
  }
  return arg == args.size() ? words : nullptr;
}

template <size_t N>
void run_form(const std::array<Form, N>& forms, std::string_view verb, const Args& args, std::string_view usage) {
  // The first form that fits runs and ends the search. A form whose words match but whose further
  // check fails is passed over like any other, so a table definition that does not fit reaches the
  // usage error.
  for (const Form& form : forms) {
    Words* words = match(form.pattern, args);
    if (words == nullptr || (form.fits != nullptr && !form.fits(words))) continue;
    Statement* statement = make_statement(form.node, form.command);
    statement->effect = form.effect;
    statement->effect_arg = words;
    run_top_level({statement_source(verb, args), statement, 1});
    return;
  }
  usage_error(usage);
}

constexpr std::string_view kCreateUsage =
    "create table T [column C TYPE [primary key]]... [index I]... | database D | schema S | role R [superuser] | "
    "extension E";
constexpr std::string_view kAlterUsage =
    "alter table T [rename to U | add column C | drop column C | alter column C] | index I rename to J | "
    "database D [rename to E | set [SETTING...]] | role R rename to S";
constexpr std::string_view kDropUsage = "drop table T... | index I | database D | schema S | role R | function F";
constexpr std::string_view kTruncateUsage = "truncate table T...";
constexpr std::string_view kSetUsage = "set role R";
constexpr std::string_view kResetUsage = "reset role";
constexpr std::string_view kDiscardUsage = "discard all";

// The lambdas capture nothing and only bind a verb to its forms and usage text. The verb is passed
// separately because the patterns, and so args, start after it.
const SessionCommand kCommands[] = {
    {"create", [](const Args& a) { run_form(kCreateForms, "create", a, kCreateUsage); }, kCreateUsage},
    {"alter", [](const Args& a) { run_form(kAlterForms, "alter", a, kAlterUsage); }, kAlterUsage},
    {"drop", [](const Args& a) { run_form(kDropForms, "drop", a, kDropUsage); }, kDropUsage},
    {"truncate", [](const Args& a) { run_form(kTruncateForms, "truncate", a, kTruncateUsage); }, kTruncateUsage},
    {"set", [](const Args& a) { run_form(kSetForms, "set", a, kSetUsage); }, kSetUsage},
    {"reset", [](const Args& a) { run_form(kResetForms, "reset", a, kResetUsage); }, kResetUsage},
    {"discard", [](const Args& a) { run_form(kDiscardForms, "discard", a, kDiscardUsage); }, kDiscardUsage},
};

// The comma expression makes the registration run while the globals of this unit are initialized;
// kCommands stands above it so that it is initialized first.
const bool registered = (register_session_commands(kCommands), true);

}  // namespace
}  // namespace hostsim::sql
