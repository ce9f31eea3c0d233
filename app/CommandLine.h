// The program's command line: it takes no arguments of its own besides --help and --version,
// which are answered before any window or display is needed; Qt's own options go to Qt. Any
// other argument is a mistake, told before a window (or a display) is needed.
#pragma once

#include <optional>

// The exit code when argv asks for --help or --version (the answer is printed on standard
// output, 0) or holds an argument that neither the program nor Qt takes (the usage on standard
// error, 2); nothing when the program should start.
std::optional<int> AnswerCommandLine(int argc, const char* const argv[]);
