// A program of ours started as a child process by a test or a benchmark (the virtual bus, the
// simulated module, the program): its standard output read line by line, its standard input
// /dev/null or a pipe the caller writes commands into, its standard error ours or a file, extra
// environment variables on top of ours. It ends with the caller: SIGTERM when the caller's
// thread dies, SIGTERM when the object goes (SIGKILL if that does not end it within 10 s).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace test_kit {

struct ChildProcessOptions {
  // Set in the child's environment, over what this process has.
  std::vector<std::pair<std::string, std::string>> environment{};
  // Standard input a pipe that writeLine() writes into; otherwise /dev/null.
  bool inputPipe = false;
  // A file that receives the child's standard error; empty: it writes to ours.
  std::string stderrPath{};
};

class ChildProcess {
 public:
  using Options = ChildProcessOptions;

  // Starts argv[0] (a path) with the arguments argv[1..]. Throws std::runtime_error when the
  // child cannot be made; a program that cannot be run ends at once with 127.
  explicit ChildProcess(std::vector<std::string> argv, const Options& options = {}) {
    // Everything the child needs is prepared before fork(): after it, only dup2 and exec.
    std::vector<std::string> environment = environmentWith(options.environment);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(environment);
    Descriptor errors;
    if (!options.stderrPath.empty()) {
      errors.fd =
          ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (errors.fd < 0) throw std::runtime_error("cannot open " + options.stderrPath);
    }
    Descriptor out[2];
    Descriptor in[2];
    if (!makePipe(out)) throw std::runtime_error("pipe failed");
    if (options.inputPipe) {
      if (!makePipe(in)) throw std::runtime_error("pipe failed");
      std::signal(SIGPIPE, SIG_IGN);  // a program that ended fails the write, not the caller
    } else {
      in[0].fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
#ifdef PR_SET_PDEATHSIG
      // A caller that fails on its way leaves no helper behind.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
      ::dup2(out[1].fd, STDOUT_FILENO);
      if (in[0].fd >= 0) ::dup2(in[0].fd, STDIN_FILENO);
      if (errors.fd >= 0) ::dup2(errors.fd, STDERR_FILENO);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    output_ = std::exchange(out[0].fd, -1);
    input_ = std::exchange(in[1].fd, -1);
  }

  ~ChildProcess() {
    if (input_ >= 0) ::close(input_);
    if (!exited_ && stop(SIGTERM) < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes one line to the program's standard input (when it has the pipe); false if it could
  // not be written whole.
  bool writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 &&
           ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next line the program printed, without its line end; what came of it when the program's
  // output ended or the time limit passed (no limit: until one of the two).
  std::string readLine(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(kNone);
    std::size_t end = pending_.find('\n');
    while (end == std::string::npos && readMore(!limit, deadline)) {
      end = pending_.find('\n');
    }
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end == std::string::npos ? end : end + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // All the program prints from here up to the end of its output (or the time limit).
  std::string readRest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (readMore(false, deadline)) {
    }
    return std::exchange(pending_, {});
  }

  // Sends the signal and returns the exit status (or -1 when it did not exit within 10 s).
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0 || exited_) return -1;
    ::kill(pid_, signal);
    return wait(std::chrono::seconds(10));
  }

  // Waits for the program to end by itself: its exit code, 128 + signal, or -1 on time-out.
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::poll(nullptr, 0, 10);  // waitpid has no time-out of its own
    }
  }

 private:
  static constexpr std::chrono::milliseconds kNone{0};

  // Closes what the constructor opened and did not hand on, also when it throws.
  struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };

  static bool makePipe(Descriptor (&ends)[2]) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ends[0].fd = fds[0];
    ends[1].fd = fds[1];
    return true;
  }

  static std::vector<std::string> environmentWith(
      const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : extra) replaced |= text.rfind(name + "=", 0) == 0;
      if (!replaced) result.push_back(text);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  // Appends what the program printed; false at the end of its output or at the deadline.
  bool readMore(bool untilEnd, std::chrono::steady_clock::time_point deadline) {
    if (output_ < 0) return false;
    int timeout = -1;
    if (!untilEnd) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd entry{output_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  bool exited_ = false;
  std::string pending_;  // read from the program, not yet handed out
};

}  // namespace test_kit
