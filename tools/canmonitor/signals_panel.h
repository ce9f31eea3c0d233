// The signals tab of the monitor: the table of every signal received (node, PDO, name, type,
// unit, latest value), a live plot of one of them over a moving window (Qt Charts) with the
// window's mean, standard deviation, minimum, maximum and drift per minute, and a settled mark
// (the scatter of the last second below half the node's division). It redraws from the board
// at most five times a second, and only when new samples came, never per PDO: a redraw with its
// paint costs about a millisecond, so 100 PDOs/s cost a few tenths of a percent of CPU.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "pdo_signals.h"

class QComboBox;
class QLabel;
class QLineSeries;
class QSpinBox;
class QTableWidget;
class QTimer;
class QValueAxis;
class QChartView;

namespace can_monitor {

class SignalBoard;

class SignalsPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRedrawIntervalMs = 200;
  // Each window is drawn with at most twice this many points.
  static constexpr size_t kPlotBuckets = 200;

  // `wallStart`: the wall time of the board's time 0, for saved CSV rows.
  SignalsPanel(SignalBoard& board, std::chrono::system_clock::time_point wallStart,
               QWidget* parent = nullptr);

  // Called with the node in the panel's field when the operator asks for its signals.
  std::function<void(uint8_t node)> onSetUp;
  // Called with what a save did, for the status line.
  std::function<void(const QString& text)> onMessage;

  // Redraws when the board changed since the last redraw (the timer's call); a hidden panel
  // waits until it is shown.
  void refresh();
  // The plotted window's length in seconds.
  double windowSeconds() const;
  // Writes every sample in the histories, in time order, as CSV; the text says what failed.
  std::optional<QString> saveCsv(const QString& path) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildSignals();
  void updateValues();
  void redrawPlot();
  std::optional<size_t> plotted() const;
  void showSettled(const QString& text, const QString& style);
  void fitValueAxis(double low, double high);

  SignalBoard& board_;
  std::chrono::system_clock::time_point wallStart_;
  std::optional<uint64_t> shownGeneration_;
  uint64_t shownLayout_ = 0;
  bool chosenByOperator_ = false;
  Signal chosenSignal_;  // what the operator chose to plot

  QSpinBox* node_ = nullptr;
  QTableWidget* table_ = nullptr;
  QComboBox* signal_ = nullptr;
  QComboBox* window_ = nullptr;
  QChartView* chartView_ = nullptr;
  QLineSeries* series_ = nullptr;
  QValueAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QLabel* mean_ = nullptr;
  QLabel* deviation_ = nullptr;
  QLabel* minimum_ = nullptr;
  QLabel* maximum_ = nullptr;
  QLabel* drift_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* settled_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace can_monitor
