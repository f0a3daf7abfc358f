// The host's own session commands: load and unload a module, crash, raise a report, show a
// setting.
#include <csignal>
#include <unistd.h>

#include "elog/levels.hpp"
#include "host/config.h"
#include "host/elog.h"
#include "loader/library.hpp"
#include "session/commands.hpp"

namespace hostsim {
namespace {

constexpr std::string_view load_usage = "load LIBRARY";
constexpr std::string_view unload_usage = "unload LIBRARY";
constexpr std::string_view crash_usage = "crash";
constexpr std::string_view raise_usage = "raise LEVEL TEXT [detail TEXT] [hint TEXT] [sqlstate CODE]";
constexpr std::string_view show_usage = "show NAME";

void load(const Args& args) {
  expect_arg_count(args, 1, 1, load_usage);
  // NULL counts as an argument, so it passes the count check and has to be refused here.
  if (args[0].is_null) usage_error(load_usage);
  load_library(args[0].c_str());
}

void unload(const Args& args) {
  expect_arg_count(args, 1, 1, unload_usage);
  if (args[0].is_null) usage_error(unload_usage);
  unload_library(args[0].c_str());
}

void crash(const Args& args) {
  // SIGKILL cannot be caught, so no handler or exit code of the backend runs.
  expect_arg_count(args, 0, 0, crash_usage);
  ::kill(::getpid(), SIGKILL);
}

// Exactly five characters are required because each is indexed below; "4260" is a usage error.
int sqlstate_arg(const Value& value) {
  if (value.is_null || value.text.size() != 5) usage_error(raise_usage);
  const std::string& c = value.text;
  return MAKE_SQLSTATE(c[0], c[1], c[2], c[3], c[4]);
}

void raise_report(const Args& args) {
  // Options come in pairs after LEVEL and TEXT, so the count is even: "raise LEVEL TEXT hint X"
  // has 4 arguments, while a trailing "hint" without its text makes 3 and is refused. This also
  // keeps args[i + 1] within range in the loop.
  if (args.size() < 2 || args.size() % 2 != 0 || args[0].is_null) usage_error(raise_usage);
  auto level = level_from_name(args[0].text);
  if (!level) usage_error(raise_usage);
  const Value* detail = nullptr;
  const Value* hint = nullptr;
  int sqlstate = 0;
  // A repeated option overrides the earlier one. All options are checked before errstart, so a
  // usage error is never raised in the middle of an open report.
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (args[i].is_word("detail")) {
      detail = &args[i + 1];
    } else if (args[i].is_word("hint")) {
      hint = &args[i + 1];
    } else if (args[i].is_word("sqlstate")) {
      sqlstate = sqlstate_arg(args[i + 1]);
    } else {
      usage_error(raise_usage);
    }
  }
  if (!errstart(*level, nullptr)) return;
  // Zero means that no code was given, and the report keeps the one errstart chose.
  if (sqlstate != 0) errcode(sqlstate);
  errmsg("%s", args[1].is_null ? "" : args[1].c_str());
  if (detail != nullptr) errdetail("%s", detail->is_null ? "" : detail->c_str());
  if (hint != nullptr) errhint("%s", hint->is_null ? "" : hint->c_str());
  errfinish("hostsim::session", __LINE__, nullptr);
}

void show(const Args& args) {
  expect_arg_count(args, 1, 1, show_usage);
  if (args[0].is_null) usage_error(show_usage);
  client_print(GetConfigOption(args[0].c_str(), false, false));
}

constexpr SessionCommand commands[] = {
    {"load", load, load_usage},    {"unload", unload, unload_usage}, {"crash", crash, crash_usage},
    {"raise", raise_report, raise_usage}, {"show", show, show_usage},
};
// The comma expression gives the call a value, so that registration runs as a static initializer.
const bool registered = (register_session_commands(commands), true);

}  // namespace
}  // namespace hostsim
