#include "controller/controller.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "config/config_file.hpp"
#include "controller/script.hpp"
#include "controller/server_log.hpp"
#include "controller/server_process.hpp"
#include "controller/session_client.hpp"
#include "controller/wait.hpp"
#include "scenario/args.hpp"

namespace hostsim {
namespace {

// Applies to wait-log and wait-file when the line gives no timeout of its own.
constexpr std::chrono::milliseconds default_wait_timeout{10000};

class Controller {
 public:
  explicit Controller(const ControllerOptions& options) : options_(options) {}

  Step run_line(const ScriptLine& line);
  void finish();

 private:
  Step run_session_line(const std::string& first_word, const std::string& rest);
  Step run_controller_line(const Args& args, const ScriptLine& line);

  Step conf(const Args& args);
  Step conf_unset(const Args& args);
  Step write_file(const Args& args, const std::string& content);
  Step start(const Args& args);
  Step stop(const Args& args);
  Step crash(const Args& args);
  Step send_signal(const Args& args);
  Step open_session(const Args& args);
  Step wait_log(const Args& args);
  Step wait_file(const Args& args);
  Step expect_log(const Args& args, bool wanted);
  Step wait_exit(const Args& args);

  SessionClient* session(const std::string& name);

  ControllerOptions options_;
  ServerProcess server_;
  // Clients are held by pointer because SessionClient cannot be copied. A closed client stays
  // under its name until a new session line replaces it, so finding an entry does not mean that
  // the session is open.
  std::map<std::string, std::unique_ptr<SessionClient>> sessions_;
};

std::optional<int> signal_number(std::string name) {
  if (name.starts_with("SIG")) name = name.substr(3);
  static const std::map<std::string, int> known = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                                   {"TERM", SIGTERM}, {"KILL", SIGKILL}, {"USR1", SIGUSR1},
                                                   {"USR2", SIGUSR2}, {"STOP", SIGSTOP}, {"CONT", SIGCONT},
                                                   {"ABRT", SIGABRT}, {"SEGV", SIGSEGV}};
  auto found = known.find(name);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

// A file that cannot be opened reads as empty text. wait_file relies on this to poll for a file
// that does not exist yet, and rewrite_conf to begin from nothing.
std::string read_text_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// "timeout SECONDS" at the end of a wait, after its fixed arguments.
norv::Result<std::chrono::milliseconds, ScenarioError> timeout_option(const Args& args, std::size_t from) {
  std::chrono::milliseconds timeout = default_wait_timeout;
  // Options come in pairs and a repeated one overrides the earlier. For "wait-file f done timeout
  // 5" the loop starts at index 3, finds the word and takes 5 from index 4, which becomes 5000 ms;
  // a word without an integer after it is an error.
  for (std::size_t i = from; i < args.size(); i += 2) {
    if (!args[i].is_word("timeout") || i + 1 >= args.size() || !args[i + 1].as_int()) {
      return norv::err(ScenarioError("expected \"timeout SECONDS\""));
    }
    timeout = std::chrono::seconds(*args[i + 1].as_int());
  }
  return timeout;
}

// Parses the line on its own and gives the name it sets. A line that sets nothing or does not
// parse gives an empty string, so rewrite_conf keeps comments and blank lines.
std::string setting_name_of(const std::string& line) {
  auto entries = parse_config_text(line);
  return entries && !entries->empty() ? (*entries)[0].name : std::string{};
}

// Removes every line that sets the name, then appends the new setting at the end; without a value
// it only removes. The name is lowered for the comparison alone and is written back as the script
// spelled it. Other lines keep their order and text.
Step rewrite_conf(const std::string& name, const std::optional<std::string>& value) {
  std::string lowered = name;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::istringstream old(read_text_file("postgresql.conf"));
  std::string kept;
  std::string line;
  while (std::getline(old, line)) {
    if (setting_name_of(line) != lowered) kept += line + "\n";
  }
  if (value) kept += name + " = " + quote_config_value(*value) + "\n";
  // Opening with trunc empties the file, so the old content has to be read and filtered before
  // this point.
  std::ofstream out("postgresql.conf", std::ios::binary | std::ios::trunc);
  out << kept;
  if (!out) return fail_step("could not write postgresql.conf");
  return {};
}

// The command word is args[0], so a full line has four arguments, and the equals sign must be one
// of its own. The change only reaches the file; a running server is told of it by a separate
// reload line.
Step Controller::conf(const Args& args) {
  if (args.size() != 4 || !args[2].is_word("=") || args[1].is_null || args[3].is_null) {
    return fail_step("usage: conf NAME = VALUE");
  }
  return rewrite_conf(args[1].text, args[3].text);
}

// Succeeds as well when no line sets the name.
Step Controller::conf_unset(const Args& args) {
  if (args.size() != 2 || args[1].is_null) return fail_step("usage: conf-unset NAME");
  return rewrite_conf(args[1].text, std::nullopt);
}

Step Controller::write_file(const Args& args, const std::string& content) {
  if (args.size() != 2 || args[1].is_null) return fail_step("usage: file PATH, then its lines, then end");
  std::filesystem::path path(args[1].text);
  // An error from creating the directories is dropped because opening the file below then fails
  // too, and that failure is reported with the path.
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) return fail_step("could not write " + path.string());
  return {};
}

Step Controller::start(const Args& args) {
  std::optional<int> recovery;
  bool expect_failure = false;
  // The options may come in either order. In "start recovery 2 fails" the first turn takes the
  // word at index 1 and moves i to 2 for the number, so the next turn looks at "fails" at index 3.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].is_word("recovery") && i + 1 < args.size() && args[i + 1].as_int()) {
      recovery = static_cast<int>(*args[++i].as_int());
    } else if (args[i].is_word("fails")) {
      expect_failure = true;
    } else {
      return fail_step("usage: start [recovery N] [fails]");
    }
  }
  return server_.start(recovery, options_.restart_unit_ms, expect_failure);
}

Step Controller::stop(const Args& args) {
  if (args.size() == 2 && args[1].is_word("smart")) return server_.stop_with_signal(SIGTERM);
  if (args.size() == 2 && args[1].is_word("fast")) return server_.stop_with_signal(SIGINT);
  if (args.size() == 2 && args[1].is_word("immediate")) return server_.stop_with_signal(SIGQUIT);
  // The mode travels over the control channel instead of as a signal, and N is passed on as given.
  if (args.size() == 3 && args[1].is_word("mode") && args[2].as_int()) {
    return server_.stop_with_mode(static_cast<int>(*args[2].as_int()));
  }
  return fail_step("usage: stop smart|fast|immediate|mode N");
}

// A worker is killed through the server, which is asked for it by name; a session is killed
// directly, with the process id its backend sent when it connected.
Step Controller::crash(const Args& args) {
  if (args.size() == 3 && args[1].is_word("worker")) return server_.signal_worker(args[2].text, SIGKILL);
  if (args.size() == 3 && args[1].is_word("session")) {
    SessionClient* client = session(args[2].text);
    if (client == nullptr) return fail_step("no session " + args[2].text);
    return client->crash();
  }
  return fail_step("usage: crash worker NAME | crash session S");
}

Step Controller::send_signal(const Args& args) {
  // The signal name is the last argument in both forms. An unknown one leaves signo empty, so
  // neither branch below matches and the usage message is returned.
  auto signo = args.size() >= 3 ? signal_number(args.back().text) : std::nullopt;
  if (signo && args.size() == 4 && args[1].is_word("worker")) return server_.signal_worker(args[2].text, *signo);
  if (signo && args.size() == 3 && args[1].is_word("postmaster")) {
    // A SIGHUP is followed by a round trip, so that the reload has happened when this returns.
    return *signo == SIGHUP ? server_.reload() : server_.signal(*signo);
  }
  return fail_step("usage: signal worker NAME SIGNAME | signal postmaster SIGNAME");
}

Step Controller::open_session(const Args& args) {
  // The command and the session name are followed by pairs, so the number of arguments must be
  // even. This also makes reading args[i + 1] in the loop valid.
  if (args.size() < 2 || args.size() % 2 != 0 || args[1].is_null) {
    return fail_step("usage: session S [user R] [db D] [host H] [port P] [status N]");
  }
  SessionFields fields;
  for (std::size_t i = 2; i < args.size(); i += 2) {
    const Value& value = args[i + 1];
    // A null value clears the field, which differs from leaving the option out: an omitted field
    // keeps the default from SessionFields.
    std::optional<std::string> text = value.is_null ? std::nullopt : std::optional(value.text);
    if (args[i].is_word("user")) {
      fields.user = text;
    } else if (args[i].is_word("db")) {
      fields.database = text;
    } else if (args[i].is_word("host")) {
      fields.host = text;
    } else if (args[i].is_word("port")) {
      fields.port = text;
    } else if (args[i].is_word("status") && value.as_int()) {
      fields.status = static_cast<int>(*value.as_int());
    } else {
      return fail_step("usage: session S [user R] [db D] [host H] [port P] [status N]");
    }
  }
  // Indexing the map creates an empty pointer for a new name, hence the null test before open(). A
  // client that was closed or refused is replaced by a new one; an open one is an error.
  auto& client = sessions_[args[1].text];
  if (client && client->open()) return fail_step("session " + args[1].text + " is already open");
  client = std::make_unique<SessionClient>(args[1].text);
  return client->connect(fields);
}

Step Controller::wait_log(const Args& args) {
  if (args.size() < 2 || args[1].is_null) return fail_step("usage: wait-log TEXT [count N] [timeout SECONDS]");
  std::size_t count = 1;
  std::size_t options_from = 2;
  // The count has to come before the timeout. With "wait-log T count 3 timeout 5" the options
  // start at index 4; without a count they start at 2, and timeout_option rejects anything else
  // found there.
  if (args.size() >= 4 && args[2].is_word("count") && args[3].as_int()) {
    count = static_cast<std::size_t>(*args[3].as_int());
    options_from = 4;
  }
  auto timeout = timeout_option(args, options_from);
  if (!timeout) return norv::err(std::move(timeout).error());
  const std::string& text = args[1].text;
  // Each poll counts over the whole log, so messages written before this line ran count too. To
  // wait for a second occurrence, a script asks for count 2.
  if (!wait_until([&] { return count_log_messages(text) >= count; }, timeout.value())) {
    return fail_step("timed out waiting for " + std::to_string(count) + " server log message(s) containing \"" +
                     text + "\" (found " + std::to_string(count_log_messages(text)) + ")");
  }
  return {};
}

Step Controller::wait_file(const Args& args) {
  if (args.size() < 3 || args[1].is_null || args[2].is_null) {
    return fail_step("usage: wait-file PATH TEXT [timeout SECONDS]");
  }
  auto timeout = timeout_option(args, 3);
  if (!timeout) return norv::err(std::move(timeout).error());
  const std::string& path = args[1].text;
  const std::string& text = args[2].text;
  // The text may stand anywhere in the file, which is read again in full at each poll.
  if (!wait_until([&] { return read_text_file(path).find(text) != std::string::npos; }, timeout.value())) {
    return fail_step("timed out waiting for \"" + text + "\" in " + path);
  }
  return {};
}

// Looks at the log once, without waiting, so a script that expects a message still on its way
// needs a wait-log first. One function serves both commands, with wanted telling which outcome is
// right.
Step Controller::expect_log(const Args& args, bool wanted) {
  if (args.size() != 2 || args[1].is_null) return fail_step("usage: expect-log TEXT / expect-no-log TEXT");
  bool found = count_log_messages(args[1].text) > 0;
  if (found != wanted) {
    // Reached only on a mismatch: when the message was wanted it is missing, hence "no", and
    // otherwise it was found, hence "a".
    return fail_step(std::string(wanted ? "no" : "a") + " server log message contains \"" + args[1].text + "\"");
  }
  return {};
}

Step Controller::wait_exit(const Args& args) {
  auto timeout = timeout_option(args, 1);
  if (!timeout) return norv::err(std::move(timeout).error());
  auto ended = server_.wait_for_own_exit(timeout.value());
  if (!ended) return norv::err(std::move(ended).error());
  std::printf("%s\n", ended.value().c_str());
  std::fflush(stdout);
  return {};
}

// Null for a name that no session line has used. A closed session is still returned, so callers
// that need a connection also check open().
SessionClient* Controller::session(const std::string& name) {
  auto found = sessions_.find(name);
  return found == sessions_.end() ? nullptr : found->second.get();
}

Step Controller::run_session_line(const std::string& first_word, const std::string& rest) {
  bool wait = !first_word.ends_with("&:");
  // The suffix is one character for "s1:" and two for "s1&:", and both give the name "s1". The
  // second form sends the command and returns at once; its output appears at the next wait,
  // command or close of that session.
  std::string name = first_word.substr(0, first_word.size() - (wait ? 1 : 2));
  SessionClient* client = session(name);
  if (client == nullptr || !client->open()) return fail_step("session " + name + " is not open");
  return client->run(rest, wait);
}

Step Controller::run_controller_line(const Args& args, const ScriptLine& line) {
  const std::string& command = args[0].text;
  if (command == "conf") return conf(args);
  if (command == "conf-unset") return conf_unset(args);
  if (command == "reload" && args.size() == 1) return server_.reload();
  if (command == "file") return write_file(args, line.block);
  if (command == "start") return start(args);
  if (command == "stop") return stop(args);
  if (command == "crash") return crash(args);
  if (command == "signal") return send_signal(args);
  if (command == "session") return open_session(args);
  if ((command == "wait" || command == "close") && args.size() == 2) {
    SessionClient* client = session(args[1].text);
    if (client == nullptr) return fail_step("no session " + args[1].text);
    return command == "wait" ? client->wait() : client->close();
  }
  if (command == "wait-log") return wait_log(args);
  if (command == "wait-file") return wait_file(args);
  if (command == "expect-log") return expect_log(args, true);
  if (command == "expect-no-log") return expect_log(args, false);
  if (command == "wait-exit") return wait_exit(args);
  if (command == "sleep" && args.size() == 2 && args[1].as_int()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*args[1].as_int()));
    return {};
  }
  if (command == "echo" && args.size() == 2) {
    std::printf("%s\n", args[1].text.c_str());
    std::fflush(stdout);
    return {};
  }
  return fail_step("unknown or malformed command: " + line.text);
}

// Only controller lines go through parse_args. The text after a session name is passed on as
// written, so its quoting reaches the backend untouched: "s1: a 'b'" sends "a 'b'" to s1.
Step Controller::run_line(const ScriptLine& line) {
  std::size_t blank = line.text.find_first_of(" \t");
  std::string first_word = line.text.substr(0, blank);
  if (first_word.ends_with(":")) {
    return run_session_line(first_word, blank == std::string::npos ? "" : line.text.substr(blank + 1));
  }
  auto args = parse_args(line.text);
  if (!args) return fail_step(args.error().message());
  return run_controller_line(args.value(), line);
}

// Sessions are closed while the server still runs, so that output of commands sent without waiting
// is printed. Results are dropped because the outcome of the script is already decided.
void Controller::finish() {
  for (auto& [name, client] : sessions_) static_cast<void>(client->close());
  if (server_.running()) static_cast<void>(server_.stop_with_signal(SIGINT));
}

}  // namespace

int run_script(std::string_view script, const ControllerOptions& options) {
  // Writing to a socket whose other end has gone would otherwise kill the controller. With the
  // signal ignored the write fails instead, and the session and server clients handle that.
  std::signal(SIGPIPE, SIG_IGN);
  // The whole script is split before its first line runs, so a file block without its end fails
  // before anything has been started.
  auto lines = split_script(script);
  if (!lines) {
    std::fprintf(stderr, "hostsim: %s\n", lines.error().message().c_str());
    return 1;
  }
  Controller controller(options);
  for (const ScriptLine& line : lines.value()) {
    auto step = controller.run_line(line);
    if (!step) {
      // Flushed first so that session output printed so far comes before the error when both
      // streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "hostsim: line %d: %s: %s\n", line.number, line.text.c_str(),
                   step.error().message().c_str());
      controller.finish();
      return 1;
    }
  }
  controller.finish();
  return 0;
}

}  // namespace hostsim
