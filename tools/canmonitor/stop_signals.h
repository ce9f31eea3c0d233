// SIGINT and SIGTERM as an event of the Qt event loop: blocked for the whole process (so no
// thread is interrupted by them) and read from a signalfd, so that a recording ends through its
// normal path and flushes its file.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace can_monitor {

class StopSignals : public QObject {
 public:
  // Blocks the two signals in the calling thread, which threads started later inherit: create it
  // before any other thread (the master's worker) exists. Throws std::system_error when the
  // signalfd cannot be made.
  StopSignals();
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Called on the event loop's thread when one of them arrives; needs the application.
  void watch(std::function<void(int signal)> onStop);

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace can_monitor
