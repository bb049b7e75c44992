#pragma once
// The pelg program started as a child with its standard error on a pipe, for
// the tests that serve MCP over HTTP: they read the serving line, talk to the
// address it names, and stop the child with a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

extern char** environ;

namespace pelg::service::testing {

class ServedProcess {
 public:
  /// Starts PELG_BINARY with the words, the environment plus the given "NAME=value" entries;
  /// standard input is empty, or with withInput a pipe that input writes to.
  ServedProcess(const std::vector<std::string>& words, const std::vector<std::string>& environment = {},
                bool withInput = false) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    errFd_ = pipeEnds[0];
    // A socket pair rather than a pipe: writing after the child ended fails instead of raising SIGPIPE.
    int inputEnds[2] = {-1, -1};
    if (withInput && ::socketpair(AF_UNIX, SOCK_STREAM, 0, inputEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    if (withInput) {
      posix_spawn_file_actions_adddup2(&actions, inputEnds[0], 0);
      posix_spawn_file_actions_addclose(&actions, inputEnds[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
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
    if (withInput) {
      ::close(inputEnds[0]);
      inFd_ = inputEnds[1];
    }
  }
  ~ServedProcess() {
    if (inFd_ >= 0) ::close(inFd_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
  }
  /// Writes to the child's standard input (with withInput).
  void input(std::string_view bytes) {
    while (inFd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(inFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(size_t(n));
    }
  }
  ServedProcess(const ServedProcess&) = delete;
  ServedProcess& operator=(const ServedProcess&) = delete;

  /// Standard error up to and including its first line feed, or what came before the time ran out.
  std::string firstLine(std::chrono::milliseconds time = std::chrono::seconds(60)) {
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
  int stop(int signal, std::chrono::milliseconds time = std::chrono::seconds(60)) {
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
  int inFd_ = -1;
  bool exited_ = false;
  std::string err_;
};

/// Runs the program from the search path in the directory; its exit status (-1
/// when it could not start or ran out of time) and its output, with its errors
/// unless they are left out.
inline std::pair<int, std::string> runProgram(const std::vector<std::string>& words, const std::string& cwd,
                                              int seconds, bool withErrors = true) {
  std::string log = files::join(::testing::TempDir(), "pelg-run-" + std::to_string(::getpid()) + ".log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (withErrors) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return {-1, words[0] + " could not start"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string output;
  if (auto text = files::readFile(log, files::kDefaultReadLimit)) output = *text;
  (void)files::remove(log);
  if (status == -1) return {-1, output + "\n(killed after " + std::to_string(seconds) + " seconds)"};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// Whether the program is on the search path.
inline bool onPath(const std::string& program) {
  const char* path = ::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return false;
}

}  // namespace pelg::service::testing
