// Why kcoInit failed: the code it returns and the text kcoGetText gives for it.
#pragma once

#include <cstdint>
#include <string>

#include "canbus/channel.h"
#include "codes.h"

namespace canopen32 {

struct InitFailure {
  Code code;
  std::string text;
};

// Maps a failed open to a kcoInit code with a text that names the hardware code and the URL,
// and says what to do where the channel's own message does not.
InitFailure initFailureFor(uint8_t hardware, const std::string& url, const canbus::Error& error,
                           uint32_t bitrate);

}  // namespace canopen32
