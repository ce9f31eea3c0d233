/*
 * Builds the monitor window around one TCANopenMaster: rows of control groups above two tabs, with
 * the statistics tables and the log on the first tab and the signals panel on the second. Each
 * button runs its master call through attempt(), which turns any exception into a status-line and
 * log message, so no exception leaves a slot. The master's callbacks write to the log or pass
 * received PDOs to signalReception_. A boot defers afterBoot() to the event loop, which then
 * carries out the command-line options for that node. The destructor removes the master before the
 * widgets it fills.
 */
#include "monitor_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <optional>
#include <string>

#include "CANopenException.h"
#include "CANopenStateTexts.h"
#include "ExceptionReport.h"
#include "cia301/cob_id.h"
#include "cia301/objects.h"
#include "drivers/canopen.h"
#include "signal_board.h"
#include "signal_reception.h"

namespace can_monitor {
namespace {

// Pairs an NMT command code for the master with its label. The combo box keeps the code as item
// data, and sendNmt() reads it back from there.
struct NmtCommand {
  uint16_t state;
  const char* label;
};
constexpr std::array<NmtCommand, 5> kNmtCommands = {{
    {KCO_NMT_START, "Start"},
    {KCO_NMT_STOP, "Stop"},
    {KCO_NMT_PREOPERATIONAL, "Pre-operational"},
    {KCO_NMT_RESET_NODE, "Reset node"},
    {KCO_NMT_RESET_COMMUNICATION, "Reset communication"},
}};

struct SdoType {
  uint16_t datatype;
  const char* label;
  uint64_t maximum;  // largest value a write takes; 0: not writable
};
// The SDO type combo box is indexed in the order of this array, so its items must stay in this
// order. buildSdoGroup() selects the text entry at index 3 first.
constexpr std::array<SdoType, 4> kSdoTypes = {{
    {KCO_TYPE_U8, "u8", 0xFF},
    {KCO_TYPE_U16, "u16", 0xFFFF},
    {KCO_TYPE_U32, "u32", 0xFFFFFFFF},
    {KCO_TYPE_TEXT, "text", 0},
}};

// The value is set after the range, so Qt clamps it into low..high.
QSpinBox* spinBox(int low, int high, int value, const char* name, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setRange(low, high);
  box->setValue(value);
  box->setObjectName(name);
  return box;
}

// A node field; 0 (when allowed) means every node.
QSpinBox* nodeBox(bool allowAll, int value, const char* name, QWidget* parent) {
  // Without allowAll the range begins at the first node id, so 0 cannot be chosen. With allowAll,
  // 0 is displayed as "all".
  QSpinBox* box =
      spinBox(allowAll ? 0 : cia301::kFirstNodeId, cia301::kLastNodeId, value, name, parent);
  if (allowAll) box->setSpecialValueText("all");
  return box;
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

// Only the digits are upper-cased, so the prefix stays "0x": hex(0x1a, 4) gives "0x001A".
QString hex(uint32_t value, int digits) {
  return "0x" + QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The object the SDO fields name, as a read or a write addresses it.
struct SdoTarget {
  uint8_t node;
  uint16_t index;
  uint8_t subindex;
  // A reference into kSdoTypes, which lives for the whole program.
  const SdoType& type;
  QString object;  // "0xIIII/0xSS" for the log and the status line
};

// Nothing when the index field does not hold a hexadecimal index 0..FFFF.
std::optional<SdoTarget> sdoTarget(const QSpinBox& node, const QLineEdit& index,
                                   const QSpinBox& subindex, const QComboBox& type) {
  bool ok = false;
  // Every "0x" in the text is removed, not only a leading one, and the rest is read as
  // hexadecimal. "0x1008" and "1008" both give 0x1008, while "10000" gives 0x10000 and is refused.
  const uint32_t number = index.text().trimmed().remove("0x").toUInt(&ok, 16);
  if (!ok || number > 0xFFFF) return std::nullopt;
  const auto sub = static_cast<uint8_t>(subindex.value());
  return SdoTarget{static_cast<uint8_t>(node.value()), static_cast<uint16_t>(number), sub,
                   kSdoTypes[static_cast<size_t>(type.currentIndex())],
                   QStringLiteral("%1/%2").arg(hex(number, 4), hex(sub, 2))};
}

// The master's text for a state code, or the code itself when it has none.
QString stateText(const char* text, uint16_t code) {
  return text != nullptr ? QString(text) : hex(code, 4);
}

// Each row is one line of the table's font plus 6 pixels high.
QTableWidget* statisticsTable(const char* name, QWidget* parent) {
  auto* table = new QTableWidget(parent);
  table->setObjectName(name);
  table->setSelectionMode(QAbstractItemView::ContiguousSelection);
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  return table;
}

}  // namespace

// signalReception_ receives references to the master, the PDO data and the signal board, plus the
// data sheet's address, or null when no EDS was loaded.
MonitorWindow::MonitorWindow(Options options, std::optional<eds::DataSheet> dataSheet,
                             QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      dataSheet_(std::move(dataSheet)),
      master_(std::make_unique<TCANopenMaster>()),
      pdoData_(std::make_unique<PdoVariables>()),
      signalBoard_(std::make_unique<SignalBoard>()),
      signalReception_(std::make_unique<SignalReception>(
          *master_, *pdoData_, *signalBoard_, dataSheet_ ? &*dataSheet_ : nullptr)) {
  setWindowTitle("CANopen network monitor");

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* controls = new QGridLayout();
  controls->addWidget(buildNetworkGroup(), 0, 0);
  controls->addWidget(buildNmtGroup(), 0, 1);
  controls->addWidget(buildPdoGroup(), 0, 2);
  controls->addWidget(buildSdoGroup(), 0, 3);
  // The services group spans all four columns of the second row.
  controls->addWidget(buildServicesGroup(), 1, 0, 1, 4);
  layout->addLayout(controls);

  tabs_ = new QTabWidget(central);
  tabs_->setObjectName("tabs");
  // The Network tab is a horizontal splitter: on the left, a vertical splitter with the network
  // table above the log; on the right, the node table.
  auto* splitter = new QSplitter(Qt::Horizontal, tabs_);
  auto* left = new QSplitter(Qt::Vertical, splitter);
  networkTable_ = statisticsTable("statistics1", left);
  networkTable_->setMinimumWidth(356);
  log_ = new QPlainTextEdit(left);
  log_->setObjectName("log");
  log_->setReadOnly(true);
  // At most 1000 lines are kept in the log; older ones are dropped from the top.
  log_->setMaximumBlockCount(1000);
  left->addWidget(networkTable_);
  left->addWidget(log_);
  // Extra height goes to the log rather than to the network table.
  left->setStretchFactor(0, 0);
  left->setStretchFactor(1, 1);
  nodeTable_ = statisticsTable("statistics2", splitter);
  splitter->addWidget(left);
  splitter->addWidget(nodeTable_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  tabs_->addTab(splitter, "Network");
  tabs_->addTab(buildSignalsPanel(), "Signals");
  layout->addWidget(tabs_, 1);
  setCentralWidget(central);
  statusBar()->showMessage("Not started. Choose the interface and press Reset.");
  resize(1000, 760);

  // The master is given the tables to fill. resetNetwork() later reads the hardware name from the
  // network table.
  master_->SetStatistics1(networkTable_);
  master_->SetStatistics2(nodeTable_);
  connectEvents();
  // Exceptions reported from the master's event handling go to the status line and the log. The
  // destructor clears this reporter again.
  SetExceptionReporter([this](const std::string& message) {
    showError("Network event: " + QString::fromStdString(message));
  });

  // The zero timer runs the reset from the event loop, once the constructor and show() are done.
  if (options_.reset) QTimer::singleShot(0, this, [this] { resetNetwork(); });
}

MonitorWindow::~MonitorWindow() {
  master_.reset();  // stops the pump before the window's widgets go
  // The reporter's lambda captures this window, so it must not outlive it.
  SetExceptionReporter(nullptr);
}

QString MonitorWindow::statusText() const { return statusBar()->currentMessage(); }

QWidget* MonitorWindow::buildNetworkGroup() {
  auto* group = new QGroupBox("Network", this);
  auto* grid = new QGridLayout(group);
  hardware_ = new QComboBox(group);
  hardware_->setObjectName("hardware");
  // Each item keeps its enum value as int data; the item equal to the option becomes current.
  for (const HardwareKind& kind : hardwareKinds()) {
    hardware_->addItem(kind.label, static_cast<int>(kind.hardware));
    if (kind.hardware == options_.hardware) hardware_->setCurrentIndex(hardware_->count() - 1);
  }
  bitrate_ = new QComboBox(group);
  bitrate_->setObjectName("bitrate");
  for (const auto& [rate, perSecond] : bitrates()) {
    // 125000 is shown as "125 kbit/s"; the integer division drops any remainder below 1000.
    bitrate_->addItem(QStringLiteral("%1 kbit/s").arg(perSecond / 1000), static_cast<int>(rate));
    if (rate == options_.bitrate) bitrate_->setCurrentIndex(bitrate_->count() - 1);
  }
  extended_ = new QCheckBox("29-bit identifiers", group);
  extended_->setChecked(options_.extendedId);
  QPushButton* reset = button("Reset", "reset", group);
  QPushButton* halt = button("Halt", "halt", group);
  grid->addWidget(hardware_, 0, 0, 1, 2);
  grid->addWidget(bitrate_, 1, 0);
  grid->addWidget(extended_, 1, 1);
  grid->addWidget(reset, 2, 0);
  grid->addWidget(halt, 2, 1);
  // Replaces the label given at construction with a shorter one.
  extended_->setText("29-bit ids");
  connect(reset, &QPushButton::clicked, this, [this] { resetNetwork(); });
  connect(halt, &QPushButton::clicked, this, [this] {
    if (attempt("Halt", [this] { master_->Halt(); })) {
      showResult("Halted: no events are handled until the next Reset.");
    }
  });
  return group;
}

QWidget* MonitorWindow::buildNmtGroup() {
  auto* group = new QGroupBox("NMT", this);
  auto* grid = new QGridLayout(group);
  nmtNode_ = nodeBox(true, 0, "nmtNode", group);
  nmtCommand_ = new QComboBox(group);
  nmtCommand_->setObjectName("nmtCommand");
  for (const NmtCommand& command : kNmtCommands) nmtCommand_->addItem(command.label, command.state);
  QPushButton* send = button("Send", "nmtSend", group);
  grid->addWidget(new QLabel("Node", group), 0, 0);
  grid->addWidget(nmtNode_, 0, 1);
  grid->addWidget(nmtCommand_, 1, 0, 1, 2);
  grid->addWidget(send, 2, 1);
  connect(send, &QPushButton::clicked, this, [this] { sendNmt(); });
  return group;
}

QWidget* MonitorWindow::buildServicesGroup() {
  auto* group = new QGroupBox("Supervision and producers", this);
  auto* grid = new QGridLayout(group);
  int row = 0;
  // Adds an On/Off pair in columns 7 and 8 of the current row, names the buttons after `name`, and
  // then moves to the next row. The other fields of a row must therefore be placed before the
  // call.
  const auto onOff = [&](const char* name, const std::function<void()>& on,
                         const std::function<void()>& off) {
    QPushButton* onButton = button("On", QString(name) + "On", group);
    QPushButton* offButton = button("Off", QString(name) + "Off", group);
    grid->addWidget(onButton, row, 7);
    grid->addWidget(offButton, row, 8);
    connect(onButton, &QPushButton::clicked, this, on);
    connect(offButton, &QPushButton::clicked, this, off);
    ++row;
  };

  heartbeatNode_ = nodeBox(true, 1, "heartbeatNode", group);
  heartbeatTime_ = spinBox(1, 65535, 1000, "heartbeatTime", group);
  heartbeatProducer_ = new QCheckBox("node sends every half (0x1017)", group);
  heartbeatProducer_->setChecked(true);
  grid->addWidget(new QLabel("Heartbeat: node", group), row, 0);
  grid->addWidget(heartbeatNode_, row, 1);
  grid->addWidget(new QLabel("time [ms]", group), row, 2);
  grid->addWidget(heartbeatTime_, row, 3);
  grid->addWidget(heartbeatProducer_, row, 4, 1, 3);
  onOff(
      "heartbeat",
      [this] {
        const auto node = static_cast<uint8_t>(heartbeatNode_->value());
        const auto time = static_cast<uint16_t>(heartbeatTime_->value());
        if (attempt("Heartbeat on", [&] {
              if (node != 0 && heartbeatProducer_->isChecked()) {
                // The node is set to send its heartbeat every half of the supervised time, at
                // least 1 ms: 1000 ms gives 500 and 1 ms gives 1. With node 0 (all), no producer
                // time is written.
                uint16_t producer = static_cast<uint16_t>(time / 2 > 0 ? time / 2 : 1);
                // The download comes before HEARTBEATon, so supervision is not switched on when
                // the download throws.
                master_->SDOdownload(node,
                                     {cia301::kHeartbeatTimeObject, 0, KCO_TYPE_U16, &producer});
              }
              master_->HEARTBEATon(node, time);
            })) {
          showResult(QStringLiteral("Heartbeat supervision on (%1 ms).").arg(time));
        }
      },
      [this] {
        const auto node = static_cast<uint8_t>(heartbeatNode_->value());
        if (attempt("Heartbeat off", [&] {
              // Supervision goes off first; then a producer time of 0 stops the node's own
              // heartbeat.
              master_->HEARTBEAToff(node);
              if (node != 0 && heartbeatProducer_->isChecked()) {
                uint16_t producer = 0;
                master_->SDOdownload(node,
                                     {cia301::kHeartbeatTimeObject, 0, KCO_TYPE_U16, &producer});
              }
            })) {
          showResult("Heartbeat supervision off.");
        }
      });

  guardNode_ = nodeBox(true, 1, "guardNode", group);
  guardTime_ = spinBox(1, 65535, 100, "guardTime", group);
  lifeTimeFactor_ = spinBox(1, 255, 3, "lifeTimeFactor", group);
  grid->addWidget(new QLabel("Node guarding: node", group), row, 0);
  grid->addWidget(guardNode_, row, 1);
  grid->addWidget(new QLabel("guard time [ms]", group), row, 2);
  grid->addWidget(guardTime_, row, 3);
  grid->addWidget(new QLabel("life time factor", group), row, 4);
  grid->addWidget(lifeTimeFactor_, row, 5);
  onOff(
      "guard",
      [this] {
        if (attempt("Node guarding on", [this] {
              master_->NODEGUARDon(static_cast<uint8_t>(guardNode_->value()),
                                   static_cast<uint16_t>(guardTime_->value()),
                                   static_cast<uint8_t>(lifeTimeFactor_->value()));
            })) {
          showResult("Node guarding on.");
        }
      },
      [this] {
        if (attempt("Node guarding off",
                    [this] { master_->NODEGUARDoff(static_cast<uint8_t>(guardNode_->value())); })) {
          showResult("Node guarding off.");
        }
      });

  syncPeriod_ = spinBox(1, 65535, 100, "syncPeriod", group);
  grid->addWidget(new QLabel("SYNC: period [ms]", group), row, 0);
  grid->addWidget(syncPeriod_, row, 1);
  timePeriod_ = spinBox(1, 65535, 1000, "timePeriod", group);
  grid->addWidget(new QLabel("TIME: period [ms]", group), row, 2);
  grid->addWidget(timePeriod_, row, 3);
  // The master's two producers alike: "NAME on" with the period of its box, "NAME off".
  const auto producer = [&](const QString& name, const QString& objectName, int column,
                            QSpinBox* period, std::function<void(uint16_t)> on,
                            std::function<void()> off) {
    QPushButton* onButton = button(name + " on", objectName + "On", group);
    QPushButton* offButton = button(name + " off", objectName + "Off", group);
    grid->addWidget(onButton, row, column);
    grid->addWidget(offButton, row, column + 1);
    // name and on are captured by value, because the click runs after producer() and its locals
    // have gone. period is a widget owned by the group.
    connect(onButton, &QPushButton::clicked, this, [this, name, period, on = std::move(on)] {
      if (attempt(name + " on", [&] { on(static_cast<uint16_t>(period->value())); })) {
        showResult(name + " on.");
      }
    });
    connect(offButton, &QPushButton::clicked, this, [this, name, off = std::move(off)] {
      if (attempt(name + " off", off)) showResult(name + " off.");
    });
  };
  // Both producers share the row of the two period boxes: SYNC in columns 4 and 5, TIME in columns
  // 7 and 8.
  producer(
      "SYNC", "sync", 4, syncPeriod_, [this](uint16_t ms) { master_->SYNCon(ms); },
      [this] { master_->SYNCoff(); });
  producer(
      "TIME", "time", 7, timePeriod_, [this](uint16_t ms) { master_->TIMESTAMPon(ms); },
      [this] { master_->TIMESTAMPoff(); });
  return group;
}

QWidget* MonitorWindow::buildPdoGroup() {
  auto* group = new QGroupBox("Receive PDO", this);
  auto* grid = new QGridLayout(group);
  pdoNode_ = nodeBox(false, 1, "pdoNode", group);
  pdoNum_ = spinBox(1, 4, 1, "pdoNum", group);
  QPushButton* receive = button("Receive", "pdoReceive", group);
  QPushButton* stop = button("Stop", "pdoStop", group);
  grid->addWidget(new QLabel("Node", group), 0, 0);
  grid->addWidget(pdoNode_, 0, 1);
  grid->addWidget(new QLabel("PDO", group), 1, 0);
  grid->addWidget(pdoNum_, 1, 1);
  grid->addWidget(receive, 2, 0);
  grid->addWidget(stop, 2, 1);
  connect(receive, &QPushButton::clicked, this, [this] {
    receivePdo(static_cast<uint8_t>(pdoNode_->value()), static_cast<uint8_t>(pdoNum_->value()));
  });
  connect(stop, &QPushButton::clicked, this, [this] {
    const auto node = static_cast<uint8_t>(pdoNode_->value());
    const auto num = static_cast<uint8_t>(pdoNum_->value());
    if (attempt("Stop PDO", [&] { master_->RxPDOuninstall(node, num, false); })) {
      showResult(
          QStringLiteral("Transmit PDO %1 of node %2 no longer received.").arg(num).arg(node));
    }
  });
  return group;
}

QWidget* MonitorWindow::buildSdoGroup() {
  auto* group = new QGroupBox("Object (SDO)", this);
  auto* grid = new QGridLayout(group);
  sdoNode_ = nodeBox(false, 1, "sdoNode", group);
  // The field starts at index 1008 with the text type selected, so a first Read asks for a text
  // object.
  sdoIndex_ = new QLineEdit("1008", group);
  sdoIndex_->setObjectName("sdoIndex");
  // Six characters leave room for "0x" and four hexadecimal digits.
  sdoIndex_->setMaxLength(6);
  sdoIndex_->setToolTip("object index, hexadecimal");
  sdoSubindex_ = spinBox(0, 255, 0, "sdoSubindex", group);
  // The sub-index is shown and typed in hexadecimal.
  sdoSubindex_->setDisplayIntegerBase(16);
  sdoType_ = new QComboBox(group);
  sdoType_->setObjectName("sdoType");
  for (const SdoType& type : kSdoTypes) sdoType_->addItem(type.label, type.datatype);
  sdoType_->setCurrentIndex(3);
  sdoValue_ = new QLineEdit(group);
  sdoValue_->setObjectName("sdoValue");
  sdoValue_->setToolTip("value read, or value to write (decimal or 0x hexadecimal)");
  QPushButton* read = button("Read", "sdoRead", group);
  QPushButton* write = button("Write", "sdoWrite", group);
  grid->addWidget(new QLabel("Node", group), 0, 0);
  grid->addWidget(sdoNode_, 0, 1);
  grid->addWidget(sdoType_, 0, 2, 1, 2);
  grid->addWidget(new QLabel("Object", group), 1, 0);
  grid->addWidget(sdoIndex_, 1, 1, 1, 2);
  grid->addWidget(sdoSubindex_, 1, 3);
  grid->addWidget(sdoValue_, 2, 0, 1, 4);
  grid->addWidget(read, 3, 0, 1, 2);
  grid->addWidget(write, 3, 2, 1, 2);
  sdoIndex_->setToolTip("object index and sub-index, hexadecimal");
  sdoValue_->setPlaceholderText("value");
  connect(read, &QPushButton::clicked, this, [this] { readObject(); });
  connect(write, &QPushButton::clicked, this, [this] { writeObject(); });
  // Write is enabled only for types with a maximum, so never for text. The signal fires only on a
  // change, and this connection is made after the text type was selected, so the first state is
  // set by hand below.
  connect(sdoType_, &QComboBox::currentIndexChanged, this, [write](int index) {
    write->setEnabled(index >= 0 && kSdoTypes[static_cast<size_t>(index)].maximum != 0);
  });
  write->setEnabled(false);
  return group;
}

void MonitorWindow::connectEvents() {
  master_->OnBOOT = [this](TCANopenMaster*, uint8_t& id) {
    log(QStringLiteral("node %1 booted").arg(id));
    // id is copied, because the reference is not kept beyond the callback.
    const uint8_t node = id;
    // The follow-up transfers run after the pump's dispatch, not inside it.
    QTimer::singleShot(0, this, [this, node] { afterBoot(node); });
  };
  master_->OnEMCY = [this](TCANopenMaster*, uint8_t& id, uint8_t& err) {
    log(QStringLiteral("node %1: emergency, error register %2").arg(id).arg(hex(err, 2)));
  };
  master_->OnPDOrx = [this](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    signalReception_->received(id, num);
  };
  // A code the master has no text for is shown as four hexadecimal digits, such as 0x0005.
  master_->OnHEARTBEAT = [this](TCANopenMaster*, uint8_t& id, uint16_t& state, uint16_t& nmt) {
    log(QStringLiteral("node %1: heartbeat %2, NMT %3")
            .arg(id)
            .arg(stateText(HeartbeatStateText(state), state),
                 stateText(HeartbeatNmtText(nmt), nmt)));
  };
  master_->OnNODEGUARD = [this](TCANopenMaster*, uint8_t& id, uint16_t& state, uint16_t& nmt) {
    log(QStringLiteral("node %1: node guarding %2, NMT %3")
            .arg(id)
            .arg(stateText(NodeguardStateText(state), state),
                 stateText(NodeguardNmtText(nmt), nmt)));
  };
}

// Returns whether the action ran without throwing. Any exception, derived from std::exception or
// not, becomes "what: reason" in the status line and the log, and gives false.
bool MonitorWindow::attempt(const QString& what, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const std::exception& e) {
    showError(what + ": " + QString::fromStdString(e.what()));
  } catch (...) {
    showError(what + ": unknown error");
  }
  return false;
}

void MonitorWindow::showResult(const QString& text) {
  statusBar()->showMessage(text);
  log(text);
}

// An error is shown the same way as a result: in the status line and in the log.
void MonitorWindow::showError(const QString& text) {
  statusBar()->showMessage(text);
  log(text);
}

void MonitorWindow::log(const QString& text) {
  // Each line starts with the local time to the millisecond, as in "14:03:07.125 node 5 booted",
  // and goes to onLog too when that is set.
  const QString line = QDateTime::currentDateTime().toString("HH:mm:ss.zzz ") + text;
  log_->appendPlainText(line);
  if (onLog) onLog(line);
}

void MonitorWindow::resetNetwork() {
  // The combo boxes hold the enum values as int data, cast back here. All three settings are
  // handed to the master before Reset().
  master_->SetHardware(static_cast<TCANopenHardware>(hardware_->currentData().toInt()));
  master_->SetBitrate(static_cast<TCANopenBitrate>(bitrate_->currentData().toInt()));
  master_->SetExtendedId(extended_->isChecked());
  if (attempt("Reset", [this] { master_->Reset(); })) {
    // The hardware name comes from the network table the master fills; "?" is shown when that cell
    // is empty.
    const QTableWidgetItem* name = networkTable_->item(st1Hardware, 1);
    showResult("Network reset on " + (name != nullptr ? name->text() : QString("?")) + ".");
  }
}

void MonitorWindow::sendNmt() {
  const auto node = static_cast<uint8_t>(nmtNode_->value());
  const auto state = static_cast<uint16_t>(nmtCommand_->currentData().toUInt());
  if (attempt("NMT", [&] { master_->NMT(node, state); })) {
    // Node 0 addresses all nodes at once.
    showResult(nmtCommand_->currentText() + " sent to " +
               (node == 0 ? QString("all nodes") : QStringLiteral("node %1").arg(node)) + ".");
  }
}

void MonitorWindow::readObject() {
  const auto target = sdoTarget(*sdoNode_, *sdoIndex_, *sdoSubindex_, *sdoType_);
  if (!target) return showError("Read: the index must be 0..FFFF (hexadecimal).");
  const SdoTarget& t = *target;
  QString shown;
  const bool read = attempt("Read " + t.object, [&] {
    // A text object comes back through a pointer the driver sets; a null pointer is shown as empty
    // text.
    if (t.type.datatype == KCO_TYPE_TEXT) {
      const char* text = nullptr;
      master_->SDOupload(t.node, {t.index, t.subindex, t.type.datatype, &text});
      shown = QString::fromUtf8(text != nullptr ? text : "");
    } else {
      uint32_t value = 0;  // the driver writes only the type's bytes (little-endian host)
      master_->SDOupload(t.node, {t.index, t.subindex, t.type.datatype, &value});
      shown = QString::number(value);
      // The tooltip shows the value in hexadecimal with two digits per byte of the type: a u32 of
      // 1000 gives 0x000003E8.
      sdoValue_->setToolTip(hex(value, t.type.datatype == KCO_TYPE_U8    ? 2
                                       : t.type.datatype == KCO_TYPE_U16 ? 4
                                                                         : 8));
    }
  });
  // The value field and the status line change only when the read succeeded.
  if (read) {
    sdoValue_->setText(shown);
    showResult(QStringLiteral("Node %1, %2 = %3").arg(t.node).arg(t.object, shown));
  }
}

void MonitorWindow::writeObject() {
  const auto target = sdoTarget(*sdoNode_, *sdoIndex_, *sdoSubindex_, *sdoType_);
  if (!target) return showError("Write: the index must be 0..FFFF (hexadecimal).");
  const SdoTarget& t = *target;
  if (t.type.maximum == 0) return showError("Write: text objects can only be read.");
  bool ok = false;
  // Base 0 takes decimal or 0x hexadecimal: "0x100" is 256, which is refused for u8 because its
  // maximum is 255.
  const qulonglong value = sdoValue_->text().trimmed().toULongLong(&ok, 0);
  if (!ok || value > t.type.maximum) {
    return showError(QStringLiteral("Write: the value must be a number 0..%1 for %2.")
                         .arg(t.type.maximum)
                         .arg(t.type.label));
  }
  // After the range check the value fits its type, so the casts lose nothing. Only the variable
  // that matches the type is handed to the driver.
  uint8_t u8 = static_cast<uint8_t>(value);
  uint16_t u16 = static_cast<uint16_t>(value);
  uint32_t u32 = static_cast<uint32_t>(value);
  void* variable = t.type.datatype == KCO_TYPE_U8    ? static_cast<void*>(&u8)
                   : t.type.datatype == KCO_TYPE_U16 ? static_cast<void*>(&u16)
                                                     : static_cast<void*>(&u32);
  if (attempt("Write " + t.object, [&] {
        master_->SDOdownload(t.node, {t.index, t.subindex, t.type.datatype, variable});
      })) {
    showResult(QStringLiteral("Node %1, %2 := %3").arg(t.node).arg(t.object).arg(value));
  }
}

void MonitorWindow::receivePdo(uint8_t node, uint8_t num) {
  std::vector<uint32_t> entries;
  // The mapping is read from the node first and reception is installed with it. If either step
  // throws, the method stops after the error message.
  const bool done = attempt(QStringLiteral("Receive PDO %1 of node %2").arg(num).arg(node), [&] {
    entries = readTpdoMapping(*master_, node, num);
    installTpdoReception(*master_, node, num, entries, *pdoData_);
  });
  if (!done) return;
  showResult(QStringLiteral("Receiving transmit PDO %1 of node %2.").arg(num).arg(node));
  // addMapping returns a reason when the mapping yields no signals. Reception stays installed, and
  // only a log line is written.
  if (const auto wrong = signalReception_->addMapping(node, num, entries)) {
    log(QStringLiteral("PDO %1 of node %2 has no signals: ").arg(num).arg(node) +
        QString::fromStdString(*wrong));
  }
}

// Carries out the options for the node that booted in this order: heartbeat, PDO reception,
// signals, NMT start, so the node is started only after the rest is set up. Options for other
// nodes are skipped.
void MonitorWindow::afterBoot(uint8_t node) {
  for (const Options::Heartbeat& heartbeat : options_.heartbeats) {
    if (heartbeat.node != node) continue;
    // A failed heartbeat setup is only reported; the remaining steps still run.
    attempt(QStringLiteral("Heartbeat of node %1").arg(node), [&] {
      uint16_t producer = static_cast<uint16_t>(heartbeat.time / 2 > 0 ? heartbeat.time / 2 : 1);
      master_->SDOdownload(node, {cia301::kHeartbeatTimeObject, 0, KCO_TYPE_U16, &producer});
      master_->HEARTBEATon(node, heartbeat.time);
    });
  }
  for (const Options::Receive& receive : options_.receives) {
    // A node may have several PDOs to receive; each is set up in the order of the options.
    if (receive.node == node) receivePdo(node, receive.num);
  }
  for (const uint8_t signalNode : options_.signalNodes) {
    if (signalNode == node) setUpSignals(node);
  }
  for (const uint8_t start : options_.starts) {
    if (start == node) attempt("NMT start", [&] { master_->NMT(node, KCO_NMT_START); });
  }
}

}  // namespace can_monitor
