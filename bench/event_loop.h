// Runs the main thread's event loop (blocking in it, as the program does) for `ms`.
#pragma once

#include <QEventLoop>
#include <QTimer>

inline void runEventLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

