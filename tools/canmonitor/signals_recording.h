// canmonitor --signals-csv FILE: the monitor without a window. It runs the other options as the
// window would (reset, --signals, --start, ...) and writes every decoded sample to FILE, until
// --duration seconds have passed or SIGINT/SIGTERM arrives; the file is flushed either way.
#pragma once

#include <optional>

#include "eds/data_sheet.h"
#include "monitor_options.h"

namespace can_monitor {

// Whether the program must choose Qt's platform itself (offscreen): the user chose none, neither
// by QT_QPA_PLATFORM nor by -platform.
bool needsOffscreenPlatform(const char* environmentPlatform, bool platformOnCommandLine);

// Runs the recording; the exit status: 0 when the file was written, 1 (with a message on
// stderr) when it could not be.
int runSignalsRecording(int& argc, char* argv[], Options options,
                        std::optional<eds::DataSheet> dataSheet);

}  // namespace can_monitor
