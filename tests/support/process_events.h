// The main thread's events processed without a pause, as a program's event loop does. QTest's
// qWait and qWaitFor sleep up to 10 ms between their passes, so a timer that falls due in such
// a sleep runs only after it: good enough to wait for something, too little to show that
// something does NOT happen within a time, and it would show in any figure measured meanwhile.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace test_kit {

// Processes events until `done()` holds or `limitMs` passed; whether it held.
template <typename Predicate>
bool processEventsUntil(Predicate done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Processes events for `ms` (to show that something does NOT happen meanwhile).
inline void processEventsFor(int ms) {
  processEventsUntil([] { return false; }, ms);
}

}  // namespace test_kit
