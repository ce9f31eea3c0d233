// The monitor window's signals: the panel on its own tab, and the set-up of a node's transmit
// PDOs as signals with its outcome in the status line and the log.
#include <QStringList>
#include <QTabWidget>

#include "monitor_window.h"
#include "signal_board.h"
#include "signal_reception.h"
#include "signals_panel.h"

namespace can_monitor {

// Builds the signals tab from the shared signal board and the reception's wall-clock start, so
// signalBoard_ and signalReception_ must already exist; the panel's set-up button leads to
// setUpSignals and its messages go to the status line.
QWidget* MonitorWindow::buildSignalsPanel() {
  signalsPanel_ = new SignalsPanel(*signalBoard_, signalReception_->wallStart(), this);
  signalsPanel_->onSetUp = [this](uint8_t node) { setUpSignals(node); };
  signalsPanel_->onMessage = [this](const QString& text) { showResult(text); };
  return signalsPanel_;
}

void MonitorWindow::setUpSignals(uint8_t node) {
  // Problems are logged one per line, so the status line can give just their count and point to
  // the log.
  const SignalsSetUp setUp = signalReception_->setUpNode(node);
  for (const std::string& problem : setUp.problems) {
    log(QStringLiteral("Signals of node %1: ").arg(node) + QString::fromStdString(problem));
  }
  QStringList pdos;
  for (const uint8_t pdo : setUp.pdos) pdos.append(QString::number(pdo));
  const QString division = setUp.division
                               ? QStringLiteral("division %1 kg").arg(*setUp.division)
                               : QStringLiteral("division unknown");
  // Three outcomes: no PDO at all is an error with the problem count; some PDOs with failures is
  // an error listing what worked, e.g. PDOs {1, 3} and one problem give "PDO 1, 3, division …; 1
  // PDO failed"; otherwise a plain result.
  if (pdos.isEmpty()) {
    showError(QStringLiteral("Signals of node %1: no transmit PDO received (%2 problems).")
                  .arg(node)
                  .arg(setUp.problems.size()));
  } else if (!setUp.problems.empty()) {
    showError(QStringLiteral("Signals of node %1: PDO %2, %3; %4 PDO failed (see the log).")
                  .arg(node)
                  .arg(pdos.join(", "), division)
                  .arg(setUp.problems.size()));
  } else {
    showResult(QStringLiteral("Signals of node %1: PDO %2, %3.")
                   .arg(node)
                   .arg(pdos.join(", "), division));
  }
  // The tab is shown whatever the outcome, so the operator sees the panel even after an error.
  tabs_->setCurrentWidget(signalsPanel_);
}

}  // namespace can_monitor
