#pragma once
// The pelg program started as a child with its standard error on a pipe, for
// the tests that serve MCP over HTTP: they read the serving line, talk to the
// address it names, and stop the child with a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace pelg::cli::testing {

class ServedProcess {
 public:
  /// Starts PELG_BINARY with the words, the environment plus the given "NAME=value" entries.
  ServedProcess(const std::vector<std::string>& words, const std::vector<std::string>& environment = {}) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    errFd_ = pipeEnds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> arguments = {PELG_BINARY};
    arguments.insert(arguments.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string variable = *entry;
      bool replaced = false;
      for (const std::string& extra : environment) {
        replaced = replaced || variable.substr(0, variable.find('=')) == extra.substr(0, extra.find('='));
      }
      if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, PELG_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
  }
  ~ServedProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
  }
  ServedProcess(const ServedProcess&) = delete;
  ServedProcess& operator=(const ServedProcess&) = delete;

  /// Standard error up to and including its first line feed, or what came before the time ran out.
  std::string firstLine(std::chrono::milliseconds time = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + time;
    while (err_.find('\n') == std::string::npos && read(until)) {
    }
    return err_.substr(0, err_.find('\n') == std::string::npos ? err_.size() : err_.find('\n') + 1);
  }
  /// The port of the serving line's first address ("...http://host:port/mcp...").
  int port() {
    std::string line = firstLine();
    size_t mcp = line.find("/mcp");
    if (mcp == std::string::npos) return 0;
    size_t colon = line.rfind(':', mcp);
    return std::stoi(line.substr(colon + 1, mcp - colon - 1));
  }
  /// Sends the signal and gives the exit status, or -1 when the child did not end in time.
  int stop(int signal, std::chrono::milliseconds time = std::chrono::seconds(15)) {
    ::kill(pid_, signal);
    return wait(time);
  }
  int wait(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        while (read(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(20000);
    }
    return -1;
  }
  /// Everything read from standard error so far.
  const std::string& err() const { return err_; }

 private:
  bool read(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{errFd_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(errFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    err_.append(buffer, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string err_;
};

}  // namespace pelg::cli::testing
