/*
 * Turns SIGINT and SIGTERM into event-loop events. The constructor blocks both signals and opens a
 * non-blocking signalfd on them. watch then attaches a read notifier to that descriptor, and its
 * handler drains the descriptor into the callback.
 */
#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace can_monitor {
namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stopSet();
  // Blocked before the signalfd is made, so both signals stay pending and are read from the
  // descriptor instead of running their default action.
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
}

StopSignals::~StopSignals() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

void StopSignals::watch(std::function<void(int signal)> onStop) {
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, this,
                   [this, onStop = std::move(onStop)] {
                     signalfd_siginfo info{};
                     // The descriptor is non-blocking, so the loop ends when no signal is left to
                     // read, and each queued signal reaches onStop.
                     while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                       onStop(static_cast<int>(info.ssi_signo));
                     }
                   });
}

}  // namespace can_monitor
