// The canhub of this build as a child process of a hub test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/hub_process.h"

namespace canhub::hub_test {

class HubProcess : public test_kit::HubProcess {
 public:
  explicit HubProcess(std::vector<std::string> args, const std::string& stderrPath = {})
      : test_kit::HubProcess(CANHUB_PATH, std::move(args), stderrPath) {}
};

}  // namespace canhub::hub_test
