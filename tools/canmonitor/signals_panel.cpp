/*
 * Builds the signals tab. It holds a node selector and button that ask the owner to set a node up,
 * and a table of every board signal with its latest value. It also shows a chart of one chosen
 * signal over a chosen window, with statistics and a settled mark, and a button that saves all
 * histories as CSV. A timer calls refresh, which does nothing while hidden or when the board's
 * generation has not moved. It rebuilds the table and combo only when the layout generation moved.
 * Row k of the table and item k of the combo are always board signal k.
 */
#include "signals_panel.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <variant>

#include "cia301/cob_id.h"
#include "history_csv.h"
#include "plot_points.h"
#include "rq730/objects.h"
#include "safe_file/line_stream.h"
#include "safe_file/output_file.h"
#include "signal_board.h"

namespace can_monitor {
namespace {

// One choice of plot window; the seconds are stored as the combo item's data.
struct WindowLength {
  int seconds;
  const char* label;
};
constexpr WindowLength kWindowLengths[] = {{10, "10 s"},  {30, "30 s"},  {60, "1 min"},
                                           {120, "2 min"}, {300, "5 min"}, {600, "10 min"}};
// An index into kWindowLengths.
constexpr int kDefaultWindowLength = 2;  // 1 min

// cColumns is the column count and sizes the texts array in rebuildSignals.
enum Column { cNode, cPdo, cName, cType, cUnit, cValue, cColumns };

QString signalLabel(const Signal& signal) {
  return QStringLiteral("node %1: %2").arg(signal.node).arg(QString::fromStdString(signal.name));
}

QLabel* statisticLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel("-", parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The same object of the same node and PDO: the operator's choice survives new layouts.
bool sameSignal(const Signal& a, const Signal& b) {
  // Compares the object address, not the name, so a renamed signal from a new EDS stays chosen.
  return a.node == b.node && a.pdo == b.pdo && a.index == b.index && a.subIndex == b.subIndex;
}

}  // namespace

SignalsPanel::SignalsPanel(SignalBoard& board, std::chrono::system_clock::time_point wallStart,
                           QWidget* parent)
    : QWidget(parent), board_(board), wallStart_(wallStart) {
  auto* layout = new QVBoxLayout(this);

  auto* controls = new QHBoxLayout();
  node_ = new QSpinBox(this);
  node_->setObjectName("signalsNode");
  node_->setRange(cia301::kFirstNodeId, cia301::kLastNodeId);
  auto* setUp = new QPushButton("Receive signals", this);
  setUp->setObjectName("signalsSetUp");
  setUp->setToolTip("receive every transmit PDO of the node as signals");
  auto* save = new QPushButton("Save CSV...", this);
  save->setObjectName("signalsSave");
  save->setToolTip("save every sample the histories hold (the last 10 minutes at most)");
  signal_ = new QComboBox(this);
  signal_->setObjectName("plotSignal");
  signal_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  window_ = new QComboBox(this);
  window_->setObjectName("plotWindow");
  // windowSeconds reads these seconds back from the current item's data.
  for (const WindowLength& length : kWindowLengths) window_->addItem(length.label, length.seconds);
  window_->setCurrentIndex(kDefaultWindowLength);
  controls->addWidget(new QLabel("Node", this));
  controls->addWidget(node_);
  controls->addWidget(setUp);
  controls->addSpacing(16);
  controls->addWidget(new QLabel("Plot", this));
  controls->addWidget(signal_, 1);
  controls->addWidget(new QLabel("over", this));
  controls->addWidget(window_);
  controls->addSpacing(16);
  controls->addWidget(save);
  layout->addLayout(controls);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  table_ = new QTableWidget(0, cColumns, splitter);
  table_->setObjectName("signalsTable");
  table_->setHorizontalHeaderLabels({"Node", "PDO", "Name", "Type", "Unit", "Value"});
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  table_->horizontalHeader()->setSectionResizeMode(cName, QHeaderView::Stretch);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::ContiguousSelection);

  auto* plotArea = new QWidget(splitter);
  auto* plotLayout = new QHBoxLayout(plotArea);
  plotLayout->setContentsMargins(0, 0, 0, 0);
  auto* chart = new QChart();
  chart->legend()->hide();
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->setDropShadowEnabled(false);
  series_ = new QLineSeries(chart);
  // A cosmetic pen of one pixel, drawn as plain lines without the stroker's joins: the
  // theme's wider pen costs most of a redraw's paint.
  QPen line(QColor(0x15, 0x65, 0xc0), 1);
  line.setCosmetic(true);
  series_->setPen(line);
  chart->addSeries(series_);
  timeAxis_ = new QValueAxis(chart);
  timeAxis_->setTitleText("s");
  timeAxis_->setLabelFormat("%.0f");
  valueAxis_ = new QValueAxis(chart);
  chart->addAxis(timeAxis_, Qt::AlignBottom);
  chart->addAxis(valueAxis_, Qt::AlignLeft);
  series_->attachAxis(timeAxis_);
  series_->attachAxis(valueAxis_);
  chartView_ = new QChartView(chart, plotArea);
  chartView_->setObjectName("plot");
  chartView_->setRenderHint(QPainter::Antialiasing, false);
  chartView_->setMinimumHeight(220);

  auto* statistics = new QWidget(plotArea);
  auto* form = new QFormLayout(statistics);
  mean_ = statisticLabel("statMean", statistics);
  deviation_ = statisticLabel("statDeviation", statistics);
  minimum_ = statisticLabel("statMinimum", statistics);
  maximum_ = statisticLabel("statMaximum", statistics);
  drift_ = statisticLabel("statDrift", statistics);
  count_ = statisticLabel("statCount", statistics);
  // The minimum width fits the longest mark text, so switching between marks does not resize the
  // form.
  settled_ = new QLabel("division unknown", statistics);
  settled_->setObjectName("settledMark");
  settled_->setAlignment(Qt::AlignCenter);
  settled_->setMinimumWidth(settled_->fontMetrics().horizontalAdvance("division unknown") + 16);
  form->addRow("Mean", mean_);
  form->addRow("Std. deviation", deviation_);
  form->addRow("Minimum", minimum_);
  form->addRow("Maximum", maximum_);
  form->addRow("Drift per min", drift_);
  form->addRow("Samples", count_);
  form->addRow(settled_);
  plotLayout->addWidget(chartView_, 1);
  plotLayout->addWidget(statistics);
  splitter->addWidget(table_);
  splitter->addWidget(plotArea);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);
  layout->addWidget(splitter, 1);

  // The panel does no setup itself; without an owner's callback the button does nothing.
  connect(setUp, &QPushButton::clicked, this, [this] {
    if (onSetUp) onSetUp(static_cast<uint8_t>(node_->value()));
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getSaveFileName(this, "Save signals as CSV", "signals.csv",
                                                      "CSV files (*.csv);;All files (*)");
    if (path.isEmpty()) return;
    const auto failed = saveCsv(path);
    if (onMessage) onMessage(failed ? *failed : "Signals saved to " + path + ".");
  });
  // activated is emitted only for a user's choice, so only that sets chosenByOperator_. The
  // programmatic selection in rebuildSignals does not.
  connect(signal_, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || static_cast<size_t>(index) >= board_.signals().size()) return;
    chosenByOperator_ = true;
    chosenSignal_ = board_.signals()[static_cast<size_t>(index)]->signal;
    redrawPlot();
  });
  // Connected after the default was set, so building the panel does not redraw.
  connect(window_, &QComboBox::currentIndexChanged, this, [this] { redrawPlot(); });

  timer_ = new QTimer(this);
  timer_->setInterval(kRedrawIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_->start();
}

double SignalsPanel::windowSeconds() const { return window_->currentData().toDouble(); }

// refresh is skipped while hidden, so changes made meanwhile show as soon as the panel appears.
void SignalsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void SignalsPanel::refresh() {
  // Example: with generation 41 already shown, a tick before any new sample returns at once.
  if (!isVisible() || shownGeneration_ == board_.generation()) return;
  shownGeneration_ = board_.generation();
  if (shownLayout_ != board_.layoutGeneration()) rebuildSignals();
  updateValues();
  redrawPlot();
}

void SignalsPanel::rebuildSignals() {
  shownLayout_ = board_.layoutGeneration();
  const auto& signals = board_.signals();
  // Copied before the combo and table are refilled, so the choice can be found again in the new
  // list.
  std::optional<Signal> chosen;
  if (chosenByOperator_) chosen = chosenSignal_;
  signal_->clear();
  table_->setRowCount(static_cast<int>(signals.size()));
  int current = -1;
  for (size_t k = 0; k < signals.size(); ++k) {
    const Signal& s = signals[k]->signal;
    const int row = static_cast<int>(k);
    // The value cell starts empty; updateValues fills it on the same refresh.
    const QString texts[cColumns] = {QString::number(s.node),
                                     QString::number(s.pdo),
                                     QString::fromStdString(s.name),
                                     QString::fromStdString(s.type),
                                     QString::fromStdString(s.unit),
                                     QString()};
    for (int column = 0; column < cColumns; ++column) {
      auto* item = new QTableWidgetItem(texts[column]);
      if (column == cValue) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      table_->setItem(row, column, item);
    }
    signal_->addItem(signalLabel(s), row);
    // The first matching row wins, matching board order.
    if (chosen && sameSignal(s, *chosen) && current < 0) current = row;
  }
  // Without the operator's choice: the module's unrounded net weight, else the first signal.
  if (current < 0) {
    const auto weight = board_.find(rq730::kUnroundedNetWeight, 0);
    // With no signal at all, the index is -1 and plotted() reports nothing.
    current = weight ? static_cast<int>(*weight) : (signals.empty() ? -1 : 0);
  }
  signal_->setCurrentIndex(current);
}

void SignalsPanel::updateValues() {
  const auto& signals = board_.signals();
  // Bounded by both sizes, so a layout change not yet rebuilt cannot index past the table.
  for (size_t k = 0; k < signals.size() && k < static_cast<size_t>(table_->rowCount()); ++k) {
    QTableWidgetItem* item = table_->item(static_cast<int>(k), cValue);
    const auto& latest = signals[k]->latest;
    const QString text =
        latest ? QString::fromStdString(valueText(signals[k]->signal, *latest)) : QString();
    // Only a changed text is set, which saves repainting unchanged cells on each tick.
    if (item != nullptr && item->text() != text) item->setText(text);
  }
}

std::optional<size_t> SignalsPanel::plotted() const {
  const int index = signal_->currentIndex();
  // The combo index doubles as the board index; this rejects -1 and a list that shrank.
  if (index < 0 || static_cast<size_t>(index) >= board_.signals().size()) return std::nullopt;
  return static_cast<size_t>(index);
}

void SignalsPanel::redrawPlot() {
  const double seconds = windowSeconds();
  // Times from plotPoints are relative to the newest sample, so 0 on this axis is that sample, not
  // the present.
  timeAxis_->setRange(-seconds, 0);
  const std::optional<size_t> index = plotted();
  const auto clear = [this] {
    for (QLabel* label : {mean_, deviation_, minimum_, maximum_, drift_, count_}) {
      if (label->text() != "-") label->setText("-");
    }
  };
  if (!index) {
    series_->clear();
    clear();
    showSettled("no signal", QString());
    return;
  }
  const BoardSignal& shown = *board_.signals()[*index];
  const std::vector<Sample> samples = shown.history.window(seconds);
  const auto statistics = shown.history.statistics(seconds);
  // Either check alone would do, since both come from the same window; the plot and the statistics
  // are cleared together.
  if (samples.empty() || !statistics) {
    series_->clear();
    clear();
  } else {
    // Example: 6000 samples over a minute become at most 2 * kPlotBuckets points, each bucket's
    // lowest and highest.
    const std::vector<Sample> points = plotPoints(samples, samples.back().seconds, kPlotBuckets);
    QList<QPointF> line;
    line.reserve(static_cast<qsizetype>(points.size()));
    for (const Sample& point : points) line.append(QPointF(point.seconds, point.value));
    series_->replace(line);
    fitValueAxis(statistics->minimum, statistics->maximum);
    mean_->setText(QString::number(statistics->mean, 'f', 3));
    deviation_->setText(QString::number(statistics->standardDeviation, 'f', 3));
    minimum_->setText(QString::number(statistics->minimum, 'f', 3));
    maximum_->setText(QString::number(statistics->maximum, 'f', 3));
    drift_->setText(QString::number(statistics->driftPerMinute, 'f', 3));
    count_->setText(QString::number(statistics->count));
  }
  // The mark is still updated when the window is empty; settled then reports false for lack of
  // samples.
  const std::optional<double> division = board_.division(shown.signal.node);
  if (!division) {
    showSettled("division unknown", QString());
  } else if (shown.history.settled(*division / 2)) {
    showSettled("settled", "background: #2e7d32; color: white; font-weight: bold");
  } else {
    showSettled("not settled", "background: #c62828; color: white; font-weight: bold");
  }
}

void SignalsPanel::fitValueAxis(double low, double high) {
  // The range changes only when the line leaves it or fills less than a quarter of it: a new
  // range relays the chart out and redraws its labels, which would cost more than the line.
  const double shown = valueAxis_->max() - valueAxis_->min();
  const double spread = high - low;
  // Example: with the axis at 0..10, a line from 2 to 5 (spread 3, times 4 is 12, at least 10)
  // keeps it. A line from 4 to 5 (times 4 is 4) is refit to 3.5..5.5, since the 0.5 floor beats
  // 0.25.
  if (low >= valueAxis_->min() && high <= valueAxis_->max() && spread * 4 >= shown) return;
  // A flat line gets room around it; the axis never shrinks below one unit.
  const double margin = std::max(spread * 0.25, 0.5);
  valueAxis_->setRange(low - margin, high + margin);
}

void SignalsPanel::showSettled(const QString& text, const QString& style) {
  // A style sheet costs a polish and a layout: set only when the mark changes.
  if (settled_->text() == text) return;
  settled_->setText(text);
  settled_->setStyleSheet(style);
}

std::optional<QString> SignalsPanel::saveCsv(const QString& path) const {
  // Written beside and put in place whole: a link at the name is refused, never followed, and
  // a failure leaves the file that was there.
  safe_file::Opened opened = safe_file::OutputFile::replaceOnCommit(path.toStdString());
  std::optional<std::string> reason;
  // A refusal is reported as the reason; nothing is written.
  if (auto* refused = std::get_if<std::string>(&opened)) {
    reason = *refused;
  } else {
    safe_file::OutputFile& file = std::get<safe_file::OutputFile>(opened);
    safe_file::LineStream out(file);
    writeHistories(out, board_, wallStart_);
    // Flushed before commit so the buffered lines reach the file that gets put in place.
    out.flush();
    // commit gives a reason only on failure.
    reason = file.commit();
  }
  if (reason) return "Could not write " + path + ": " + QString::fromStdString(*reason) + ".";
  return std::nullopt;
}

}  // namespace can_monitor
