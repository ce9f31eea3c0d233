// Runs the main thread's event loop (blocking in it, as the program does) for `ms`.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

inline void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Processes the main thread's events until `done()` holds or `limitMs` passed; whether it held.
// It never sleeps between its looks (QTest::qWaitFor does, 10 ms at a time, which would hold
// back the program's timers and show in every figure taken meanwhile).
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
