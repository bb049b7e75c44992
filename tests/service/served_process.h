#pragma once
// The pelg program started as a child that a test talks to while it runs: its
// standard error on a pipe (the tests that serve MCP over HTTP read the serving
// line, talk to the address it names, and stop the child with a signal), its
// standard input and output on pipes when asked (a conversation over the
// standard streams). A program that only runs to its end goes through
// process::run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace pelg::service::testing {

/// The child's standard streams that the test holds besides standard error.
struct Streams {
  bool Input = false;   // standard input a pipe that input writes to; else empty
  bool Output = false;  // standard output a pipe read into out; else this process's
};

class ServedProcess {
 public:
  /// Starts PELG_BINARY with the words, the environment plus the given "NAME=value" entries,
  /// and the standard streams the test asks for.
  ServedProcess(const std::vector<std::string>& words, const std::vector<std::string>& environment = {},
                Streams streams = {}) {
    int errEnds[2];
    if (::pipe(errEnds) != 0) return;
    errFd_ = errEnds[0];
    int outEnds[2] = {-1, -1};
    if (streams.Output && ::pipe(outEnds) != 0) return;
    outFd_ = outEnds[0];
    // A socket pair rather than a pipe: writing after the child ended fails instead of raising SIGPIPE.
    int inputEnds[2] = {-1, -1};
    if (streams.Input && ::socketpair(AF_UNIX, SOCK_STREAM, 0, inputEnds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, errEnds[0]);
    if (streams.Output) {
      posix_spawn_file_actions_adddup2(&actions, outEnds[1], 1);
      posix_spawn_file_actions_addclose(&actions, outEnds[0]);
    }
    if (streams.Input) {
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
    ::close(errEnds[1]);
    if (streams.Output) ::close(outEnds[1]);
    if (streams.Input) {
      ::close(inputEnds[0]);
      inFd_ = inputEnds[1];
    }
  }
  ~ServedProcess() {
    endInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
    if (outFd_ >= 0) ::close(outFd_);
  }
  /// Writes to the child's standard input (with Streams::Input).
  void input(std::string_view bytes) {
    while (inFd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(inFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(size_t(n));
    }
  }
  /// Ends the child's standard input: it reads the end of its input next.
  void endInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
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
  /// Waits for the child to end and reads what it wrote until then; its exit
  /// status, 128 + the signal that ended it, or -1 when it did not end in time.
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
  /// Everything read from standard output so far (with Streams::Output).
  const std::string& out() const { return out_; }

 private:
  /// Reads what either pipe holds, waiting for it until the time; whether anything was read.
  bool read(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{errFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
    if (::poll(p, 2, int(left.count())) <= 0) return false;
    bool got = false;
    std::string* sinks[2] = {&err_, &out_};
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int errFd_ = -1;
  int outFd_ = -1;
  int inFd_ = -1;
  bool exited_ = false;
  std::string err_;
  std::string out_;
};

}  // namespace pelg::service::testing
