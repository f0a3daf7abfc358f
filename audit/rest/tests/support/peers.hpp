#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

// Real peers for the REST tests, started on 127.0.0.1 by the test itself.
namespace norv::rest_testing {

namespace fs = std::filesystem;

inline const fs::path kSupportDir = NORV_REST_TEST_SUPPORT_DIR;

// A scratch directory removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "norv-rest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process, killed with SIGTERM when the object goes.
class Process {
 public:
  // Runs argv; when `port_on_stdout`, waits for the first line of its output, a port number.
  Process(std::vector<std::string> argv, bool port_on_stdout) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (port_on_stdout) {
      std::string line;
      char c;
      while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
      port_ = std::atoi(line.c_str());
    }
    ::close(out[0]);
  }
  Process(const Process&) = delete;
  ~Process() {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The Python receiver; each request it got is one parsed record.
class Receiver {
 public:
  struct Options {
    std::string statuses = "200";
    double delay = 0;
    std::string redirect;
    int redirect_status = 307;
    std::string cert, key;
  };

  Receiver() : Receiver(Options{}) {}
  explicit Receiver(const Options& o) : record_(dir_.path() / "records.jsonl"), process_(argv(o), true) {}

  int port() const { return process_.port(); }
  std::string url(const std::string& path = "/events") const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> all;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) all.push_back(nlohmann::json::parse(line));
    return all;
  }

  // Waits until `count` requests arrived; false after ten seconds.
  bool wait_for(std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (records().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::vector<std::string> argv(const Options& o) const {
    std::vector<std::string> a = {"python3", (kSupportDir / "receiver.py").string(), "--record", record_.string(),
                                  "--statuses", o.statuses, "--delay", std::to_string(o.delay)};
    if (!o.redirect.empty()) {
      a.insert(a.end(), {"--redirect", o.redirect, "--redirect-status", std::to_string(o.redirect_status)});
    }
    if (!o.cert.empty()) a.insert(a.end(), {"--cert", o.cert, "--key", o.key});
    return a;
  }

  TempDir dir_;
  fs::path record_;
  Process process_;
};

// A socket that takes connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4096);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// A port on which nothing listens (bound, then closed).
inline int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Certificates made by openssl for this test run: a CA, a server certificate it signed for
// 127.0.0.1, one it signed for another host name, and a self-signed one nobody trusts.
class Certificates {
 public:
  Certificates() {
    const std::string d = dir_.path().string();
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=norv-test-ca -keyout " + d + "/ca.key -out " + d +
        "/ca.pem");
    issue("good", "IP:127.0.0.1", true);
    issue("wrong_host", "DNS:elsewhere.example", true);
    issue("untrusted", "IP:127.0.0.1", false);
  }
  std::string ca() const { return (dir_.path() / "ca.pem").string(); }
  std::string cert(const std::string& name) const { return (dir_.path() / (name + ".pem")).string(); }
  std::string key(const std::string& name) const { return (dir_.path() / (name + ".key")).string(); }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) std::abort();
  }
  void issue(const std::string& name, const std::string& san, bool signed_by_ca) {
    const std::string d = dir_.path().string();
    const std::string base = d + "/" + name;
    if (!signed_by_ca) {
      run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=untrusted -addext subjectAltName=" + san +
          " -keyout " + base + ".key -out " + base + ".pem");
      return;
    }
    run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + base + ".key -out " + base + ".csr");
    std::ofstream(base + ".ext") << "subjectAltName=" << san << "\n";
    run("openssl x509 -req -in " + base + ".csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 " +
        "-extfile " + base + ".ext -out " + base + ".pem");
  }

  TempDir dir_;
};

// tinyproxy on a free port of 127.0.0.1, logging to its own file.
class Proxy {
 public:
  Proxy() : port_(refused_port()) {
    const fs::path conf = dir_.path() / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 50\n"
                        << "LogLevel Connect\nLogFile \"" << (dir_.path() / "proxy.log").string() << "\"\n";
    process_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()}, false);
    // Ready once it accepts connections.
    for (int i = 0; i < 500 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool accepting() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  TempDir dir_;
  int port_;
  std::optional<Process> process_;
};

}  // namespace norv::rest_testing
