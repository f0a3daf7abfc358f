// hostsim: the stand-in server. "hostsim run FILE|-" runs a scenario script against a data
// directory, forking the server's processes as the script asks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "config/settings.hpp"
#include "controller/controller.hpp"
#include "host/config.h"
#include "loader/library.hpp"
#include "sql/extension.hpp"

namespace {

// Gathers the whole input in memory, so the script is complete before a process is forked.
std::string read_script(const std::string& path) {
  std::stringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
  } else {
    std::ifstream file(path, std::ios::binary);
    // Thrown as one of the parser's own error types, which the catch in main hands to app.exit for
    // the message and the exit code.
    if (!file) throw CLI::ValidationError("FILE", "cannot read " + path);
    content << file.rdbuf();
  }
  return content.str();
}

// The data directory exists, with a configuration file, and is the working directory.
bool enter_data_dir(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "hostsim: cannot create data directory %s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  hostsim::set_data_dir(dir);
  if (::chdir(DataDir) != 0) {
    std::perror("hostsim: cannot enter the data directory");
    return false;
  }
  // The name is relative, so this works only after the chdir above. An existing file keeps its
  // content; a missing one is created empty.
  if (!std::filesystem::exists("postgresql.conf")) std::ofstream("postgresql.conf");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"hostsim: a stand-in server of the PostgreSQL 16 extension interface"};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "Run a scenario script (- reads standard input)");
  std::string script_path;
  std::string data_dir;
  std::string library_dir = ".";
  std::string extension_dir;
  hostsim::ControllerOptions options;
  run->add_option("FILE", script_path, "The scenario script, or - for standard input")->required();
  run->add_option("--datadir", data_dir, "The data directory (created when missing)")->required();
  run->add_option("--libdir", library_dir, "Where modules are found by their bare name");
  run->add_option("--extdir", extension_dir,
                  "Where CREATE EXTENSION finds NAME.control and its scripts (default: the --libdir)");
  run->add_option("--restart-unit-ms", options.restart_unit_ms,
                  "Milliseconds that one second of a worker's restart interval lasts")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  std::string script;
  try {
    script = read_script(script_path);
  } catch (const CLI::Error& error) {
    return app.exit(error);
  }
  hostsim::set_library_dir(std::filesystem::absolute(library_dir).lexically_normal().string());
  hostsim::sql::set_extension_dir(
      std::filesystem::absolute(extension_dir.empty() ? library_dir : extension_dir).lexically_normal().string());
  if (!enter_data_dir(data_dir)) return 1;
  return hostsim::run_script(script, options);
}
