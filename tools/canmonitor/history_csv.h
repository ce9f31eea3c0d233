// What the board's histories hold, as the CSV the recording writes (signals_csv.h): every kept
// sample of every signal, in time order.
#pragma once

#include <chrono>
#include <ostream>

#include "signal_board.h"

namespace can_monitor {

// `wallStart` is the wall time of the board's time 0.
void writeHistories(std::ostream& out, const SignalBoard& board,
                    std::chrono::system_clock::time_point wallStart);

}  // namespace can_monitor
