// The options QApplication takes from a command line (-platform offscreen, -style=Fusion, ...),
// its own and those of the platform plugins it may load (xcb: -display, -visual, ...), told
// apart from a program's own arguments before any QApplication exists: creating one needs a
// display, and a program should reject a wrong argument without one.
#pragma once

#include <string>
#include <vector>

namespace qt_options {

// argv[1..] without Qt's options and their values, in order. Qt takes each with one dash or
// two ("-platform X", "--platform X"), and some also as "-name=VALUE".
std::vector<std::string> withoutQtOptions(int argc, const char* const argv[]);

// Whether the command line chooses Qt's platform ("-platform NAME" or "--platform NAME").
bool choosesPlatform(int argc, const char* const argv[]);

}  // namespace qt_options
