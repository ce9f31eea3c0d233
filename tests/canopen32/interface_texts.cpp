// Prints every code of the driver library that has a text of its own, one line each
// ("0x3301 TEXT"), through the C interface alone: the table the test compares with the committed
// one, so that no change inside the library alters a code or a text its callers see.
#include <cstdio>
#include <cstring>

#include "drivers/canopen.h"

int main() {
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    const char* text = kcoGetText(static_cast<uint16_t>(code));
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "unknown code 0x%04X", code);
    if (std::strcmp(text, unknown) != 0) std::printf("0x%04X %s\n", code, text);
  }
  return 0;
}
