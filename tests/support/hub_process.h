// Runs a canhub (the virtual bus) as a child process for a test or a benchmark: starts it, reads
// its "listening on" line, and stops it with SIGTERM.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace test_kit {

class HubProcess : public ChildProcess {
 public:
  // Starts `PROGRAM ARGS...` (PROGRAM the path of a canhub); started() is false (firstLine()
  // shows what came) when it did not print its line within 10 s. With a stderrPath, what the hub
  // says on stderr goes to that file.
  HubProcess(std::string program, std::vector<std::string> args, const std::string& stderrPath = {})
      : ChildProcess(withProgram(std::move(program), std::move(args)), errorsTo(stderrPath)) {
    line_ = readLine(std::chrono::seconds(10));
    const std::string prefix = "listening on ";
    if (line_.rfind(prefix, 0) == 0) {
      address_ = line_.substr(prefix.size());
      port_ = static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
    }
  }

  bool started() const { return port_ != 0; }
  const std::string& firstLine() const { return line_; }
  uint16_t port() const { return port_; }
  // "HOST:PORT" as the first line said it.
  const std::string& address() const { return address_; }
  std::string url(const std::string& bus) const {
    return "socketcand://127.0.0.1:" + std::to_string(port_) + "/" + bus;
  }

 private:
  static std::vector<std::string> withProgram(std::string program, std::vector<std::string> args) {
    args.insert(args.begin(), std::move(program));
    return args;
  }
  static ChildProcessOptions errorsTo(const std::string& path) {
    ChildProcessOptions options;
    options.stderrPath = path;
    return options;
  }

  std::string line_;
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace test_kit
