// The worker thread and the event pump: delivery order, one record per queue and pump, busy
// flags, Halt, Reset, failing handlers and Destroy. Runs under ThreadSanitizer too.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "master_fixture.h"
#include "support/process_events.h"

namespace {

// What the owner's handlers saw, in order, as "kind:id" (e.g. "boot:3", "rx:1/3").
struct Delivery {
  std::vector<std::string> events;
  std::vector<int> loopAtEvent;  // the driver loop count when each event arrived
};

}  // namespace

class PumpTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    master->OnBOOT = [this](TCANopenMaster*, uint8_t& id) { note("boot:" + std::to_string(id)); };
    master->OnPDOrx = [this](TCANopenMaster*, uint8_t& id, uint8_t& num) {
      note("rx:" + std::to_string(id) + "/" + std::to_string(num));
    };
  }

  void note(const std::string& event) {
    delivered.events.push_back(event);
    delivered.loopAtEvent.push_back(fake_driver::loopCount());
  }

  // Queues records as the driver would, inside the next kcoLoop.
  static void driverReports(std::function<void(const fake_driver::Callbacks&)> report) {
    fake_driver::onNextLoop([report] { report(fake_driver::callbacks()); });
  }

  // The boot-up of node `id`, reported by the driver inside the next kcoLoop.
  static void driverReportsBoot(uint8_t id) {
    driverReports([id](const fake_driver::Callbacks& cb) { cb.boot(id); });
  }

  // Starts the network, has the driver report the boot-up of node 1 and serves events until
  // `done` holds; false if it never does.
  bool startAndBootNodeOneUntil(const std::function<bool()>& done) {
    StartNetwork();
    driverReportsBoot(1);
    return QTest::qWaitFor(done);
  }

  // Notes every received PDO and counts those that arrive while `during` holds.
  void countPdosDuring(const bool& during, int& count) {
    master->OnPDOrx = [this, &during, &count](TCANopenMaster*, uint8_t& id, uint8_t& num) {
      if (during) ++count;
      note("rx:" + std::to_string(id) + "/" + std::to_string(num));
    };
  }

  // A handler's modal dialog: a nested event loop that ends once `done` holds (checked every
  // millisecond), or after `guardMs` should it never hold.
  static void modalLoopUntil(const std::function<bool()>& done, int guardMs = 5000) {
    QEventLoop modal;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (done()) modal.quit();
    });
    poll.start(1);
    QTimer::singleShot(guardMs, &modal, &QEventLoop::quit);
    modal.exec();
  }

  Delivery delivered;
};

TEST_F(PumpTest, NothingIsPumpedBeforeAResetSucceeded) {
  test_kit::processEventsFor(30);
  EXPECT_EQ(fake_driver::loopCount(), 0);
}

TEST_F(PumpTest, OneRecordPerQueueAndPumpReceivedPdosFirst) {
  StartNetwork();
  // Device-name reads refused at once, so that every driver loop is one pump.
  fake_driver::setResult("kcoSDO", 0x3201);
  driverReports([](const fake_driver::Callbacks& cb) {
    cb.boot(1);
    cb.boot(2);
    cb.boot(3);
    cb.pdoReceived(1, 3);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.events.size() == 4; }));
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"rx:1/3", "boot:1", "boot:2", "boot:3"}));
  // The PDO and the first boot-up come from the same pump; each further boot-up needs a pump.
  EXPECT_EQ(delivered.loopAtEvent[0], delivered.loopAtEvent[1]);
  EXPECT_LT(delivered.loopAtEvent[1], delivered.loopAtEvent[2]);
  EXPECT_LT(delivered.loopAtEvent[2], delivered.loopAtEvent[3]);
}

// Two records of one kind that the driver reports in the same driver loop are delivered by two
// pumps, for every kind.
struct TwoRecordsCase {
  const char* name;
  // Reports one record of the kind for node `id`.
  std::function<void(const fake_driver::Callbacks&, uint8_t id)> reportOne;
};

void PrintTo(const TwoRecordsCase& kind, std::ostream* out) { *out << kind.name; }

class TwoRecordsTest : public PumpTest, public ::testing::WithParamInterface<TwoRecordsCase> {};

TEST_P(TwoRecordsTest, TwoRecordsOfOneKindFromOneDriverLoopTakeTwoPumps) {
  master->OnPDOrx = [this](TCANopenMaster*, uint8_t& id, uint8_t&) {
    note("rx:" + std::to_string(id));
  };
  master->OnPDOtx = [this](TCANopenMaster*, uint8_t& id, uint8_t&) {
    note("tx:" + std::to_string(id));
  };
  master->OnNODEGUARD = [this](TCANopenMaster*, uint8_t& id, uint16_t&, uint16_t&) {
    note("guard:" + std::to_string(id));
  };
  master->OnHEARTBEAT = [this](TCANopenMaster*, uint8_t& id, uint16_t&, uint16_t&) {
    note("hb:" + std::to_string(id));
  };
  master->OnEMCY = [this](TCANopenMaster*, uint8_t& id, uint8_t&) {
    note("emcy:" + std::to_string(id));
  };
  // Device-name reads refused at once, so that every driver loop is one pump.
  fake_driver::setResult("kcoSDO", 0x3201);
  StartNetwork();
  driverReports([reportOne = GetParam().reportOne](const fake_driver::Callbacks& cb) {
    reportOne(cb, 1);
    reportOne(cb, 2);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.events.size() == 2; }));
  test_kit::processEventsFor(10);
  ASSERT_EQ(delivered.events.size(), 2U);
  EXPECT_EQ(delivered.events[0].substr(delivered.events[0].find(':')), ":1");
  EXPECT_EQ(delivered.events[1].substr(delivered.events[1].find(':')), ":2");
  EXPECT_LT(delivered.loopAtEvent[0], delivered.loopAtEvent[1]);
}

const TwoRecordsCase kEveryKind[] = {
    {"ReceivedPdos", [](const fake_driver::Callbacks& cb, uint8_t id) { cb.pdoReceived(id, 1); }},
    {"TransmittedPdos",
     [](const fake_driver::Callbacks& cb, uint8_t id) { cb.pdoTransmitted(id, 1); }},
    {"GuardingReports",
     [](const fake_driver::Callbacks& cb, uint8_t id) { cb.nodeguard(id, 0x5201, 0x5300); }},
    {"HeartbeatReports",
     [](const fake_driver::Callbacks& cb, uint8_t id) { cb.heartbeat(id, 0x6201, 0x6301); }},
    {"Emergencies", [](const fake_driver::Callbacks& cb, uint8_t id) { cb.emcy(id, 1); }},
    {"BootUps", [](const fake_driver::Callbacks& cb, uint8_t id) { cb.boot(id); }},
};

INSTANTIATE_TEST_SUITE_P(EveryKind, TwoRecordsTest, ::testing::ValuesIn(kEveryKind),
                         [](const ::testing::TestParamInfo<TwoRecordsCase>& kind) {
                           return std::string(kind.param.name);
                         });

// A PDO that comes while a record of the same node and number still waits joins it (the handler
// reads the latest values anyway), so a stream of PDOs faster than the handler leaves one record
// per PDO waiting, not a queue without bound; the statistics still count every PDO. The record
// being delivered takes no joiner: what comes meanwhile is news for another event.
TEST_F(PumpTest, APdoJoinsTheWaitingRecordOfTheSamePdoButNotTheOneBeingDelivered) {
  bool first = true;
  bool reportedDuringHandler = false;
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    note("rx:" + std::to_string(id) + "/" + std::to_string(num));
    if (!first) return;
    first = false;
    // More PDOs while this handler runs (its dialog serves pumps): the one in delivery is not
    // joined; the later ones join each other.
    driverReports([&](const fake_driver::Callbacks& cb) {
      cb.pdoReceived(1, 3);
      cb.pdoReceived(1, 3);
      reportedDuringHandler = true;
    });
    modalLoopUntil([&] { return reportedDuringHandler; });
  };
  master->OnPDOtx = [this](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    note("tx:" + std::to_string(id) + "/" + std::to_string(num));
  };
  fake_driver::setResult("kcoSDO", 0x3201);
  StartNetwork();
  driverReports([](const fake_driver::Callbacks& cb) {
    for (int i = 0; i < 1000; ++i) {
      cb.pdoReceived(1, 3);
      cb.pdoReceived(1, 1);
      cb.pdoTransmitted(1, 2);
    }
    cb.pdoReceived(2, 3);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.events.size() == 5; }));
  test_kit::processEventsFor(10);
  EXPECT_EQ(delivered.events,
            (std::vector<std::string>{"rx:1/3", "tx:1/2", "rx:1/1", "rx:2/3", "rx:1/3"}));
}

// The pause of 1 ms between pumps counts from the end of a pump, both for the worker's pumps and
// for the nested pumps inside a handler's event loop (while the worker waits for the pump that
// runs the handler). Each heartbeat handler keeps its pump busy for 3 ms; the next pump's driver
// loop may start only 1 ms after the handler returned, not 1 ms after the pump began.
class PumpPauseTest : public PumpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PumpPauseTest, NextPumpComesOneMillisecondAfterThePumpHasFinished) {
  using Clock = std::chrono::steady_clock;
  const bool insideHandlerLoop = GetParam();
  std::vector<Clock::time_point> handlerEnds;
  master->OnHEARTBEAT = [&](TCANopenMaster*, uint8_t&, uint16_t&, uint16_t&) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(3);
    while (Clock::now() < until) {
    }
    handlerEnds.push_back(Clock::now());
  };
  std::vector<Clock::time_point> loopStarts;
  const auto reportHeartbeats = [&] {
    driverReports([](const fake_driver::Callbacks& cb) {
      for (uint8_t id = 1; id <= 4; ++id) cb.heartbeat(id, 0x6201, 0x6301);
    });
    fake_driver::onEveryLoop([&] { loopStarts.push_back(Clock::now()); });
  };
  bool bootDone = false;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t&) {
    reportHeartbeats();
    modalLoopUntil([&] { return handlerEnds.size() == 4; });
    fake_driver::onEveryLoop({});
    bootDone = true;
  };
  fake_driver::setResult("kcoSDO", 0x3201);
  StartNetwork();
  if (insideHandlerLoop) {
    driverReportsBoot(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bootDone; }));
  } else {
    reportHeartbeats();
    ASSERT_TRUE(QTest::qWaitFor([&] { return handlerEnds.size() == 4; }));
    fake_driver::onEveryLoop({});
  }
  ASSERT_EQ(handlerEnds.size(), 4U);
  int checked = 0;
  for (const Clock::time_point end : handlerEnds) {
    const auto next = std::upper_bound(loopStarts.begin(), loopStarts.end(), end);
    if (next == loopStarts.end()) continue;  // the pump after the last one may not have run
    EXPECT_GE(*next - end, std::chrono::milliseconds(1));
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

INSTANTIATE_TEST_SUITE_P(WorkerAndNested, PumpPauseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InsideAHandlersLoop" : "ByTheWorker");
                         });

TEST_F(PumpTest, EveryKindReachesItsEventWithTheDriversValues) {
  std::vector<std::string> seen;
  master->OnPDOtx = [&](TCANopenMaster* sender, uint8_t& id, uint8_t& num) {
    EXPECT_EQ(sender, master.get());
    seen.push_back("tx " + std::to_string(id) + " " + std::to_string(num));
  };
  master->OnNODEGUARD = [&](TCANopenMaster*, uint8_t& id, uint16_t& state, uint16_t& nmt) {
    seen.push_back("guard " + std::to_string(id) + " " + std::to_string(state) + " " +
                   std::to_string(nmt));
  };
  master->OnHEARTBEAT = [&](TCANopenMaster*, uint8_t& id, uint16_t& state, uint16_t& nmt) {
    seen.push_back("hb " + std::to_string(id) + " " + std::to_string(state) + " " +
                   std::to_string(nmt));
  };
  master->OnEMCY = [&](TCANopenMaster*, uint8_t& id, uint8_t& err) {
    seen.push_back("emcy " + std::to_string(id) + " " + std::to_string(err));
  };
  StartNetwork();
  driverReports([](const fake_driver::Callbacks& cb) {
    cb.emcy(4, 0x81);
    cb.heartbeat(3, 0x6202, 0x6302);
    cb.nodeguard(2, 0x5206, 0x5301);  // a state without text is still delivered
    cb.pdoTransmitted(1, 5);          // PDO number outside 1..4 too
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"tx 1 5", "guard 2 20998 21249", "hb 3 25090 25346",
                                            "emcy 4 129"}));
}

TEST_F(PumpTest, BusyFlagHoldsBackSecondBootWhileHandlerRunsNestedLoop) {
  int pdosDuringBoot = 0;
  bool inBoot = false;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    note("boot:" + std::to_string(id));
    if (id != 1) return;
    inBoot = true;
    // A modal dialog's nested loop: the pump keeps running and keeps delivering PDOs.
    driverReports([](const fake_driver::Callbacks& cb) {
      cb.boot(2);
      cb.pdoReceived(1, 1);
      cb.pdoReceived(1, 2);
    });
    modalLoopUntil([&] { return pdosDuringBoot == 2; });
    inBoot = false;
  };
  countPdosDuring(inBoot, pdosDuringBoot);
  ASSERT_TRUE(startAndBootNodeOneUntil([&] { return delivered.events.size() == 4; }));
  EXPECT_EQ(pdosDuringBoot, 2);
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:1", "rx:1/1", "rx:1/2", "boot:2"}));
}

// A handler that processes events itself, without ever waiting for them (no modal loop that
// blocks), is a nested loop too: the pump keeps running inside it.
TEST_F(PumpTest, HandlerProcessingEventsWithoutWaitingKeepsThePumpRunning) {
  int pdosDuringBoot = 0;
  bool inBoot = false;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    note("boot:" + std::to_string(id));
    inBoot = true;
    driverReports([](const fake_driver::Callbacks& cb) {
      cb.pdoReceived(1, 1);
      cb.pdoReceived(1, 2);
    });
    QElapsedTimer guard;  // only against a hang
    guard.start();
    while (pdosDuringBoot < 2 && guard.elapsed() < 5000) QCoreApplication::processEvents();
    inBoot = false;
  };
  countPdosDuring(inBoot, pdosDuringBoot);
  ASSERT_TRUE(startAndBootNodeOneUntil([&] { return delivered.events.size() == 3; }));
  EXPECT_EQ(pdosDuringBoot, 2);
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:1", "rx:1/1", "rx:1/2"}));
}

TEST_F(PumpTest, HandlersGetReferencesToAStableCopyOfTheHeadRecord) {
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    const uint8_t before = id;
    note("boot:" + std::to_string(before));
    if (before != 9) return;
    // Records appended behind the head while the handler holds its reference.
    for (int i = 0; i < 1000; ++i) OnBOOTCalledBack(100);
    EXPECT_EQ(id, 9);
    // A Reset empties the queue, so the head record is gone and a record that arrives next
    // takes its place in the queue; the handler's values stay those of its own record.
    master->Reset();
    OnBOOTCalledBack(101);
    EXPECT_EQ(id, 9);
    id = 77;  // a change to the record is discarded with it
  };
  StartNetwork();
  driverReportsBoot(9);
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.events.size() >= 2; }));
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:9", "boot:101"}));
}

TEST_F(PumpTest, TheDriverLoopAlwaysRunsUnderTheLock) {
  // Shared with the probe, which may still run while the master is destroyed after the test.
  struct Seen {
    std::atomic<int> loops{0};
    std::atomic<int> unlocked{0};
  };
  const auto seen = std::make_shared<Seen>();
  fake_driver::onEveryLoop([seen] {
    ++seen->loops;
    // The lock is recursive, so only another thread can tell whether the loop's thread holds it.
    bool free = false;
    std::thread probe([&free] {
      free = CANopenLock().try_lock();
      if (free) CANopenLock().unlock();
    });
    probe.join();
    if (free) ++seen->unlocked;
  });
  StartNetwork();
  // A boot-up also runs the loop from the SDO wait of its device-name read.
  driverReportsBoot(3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.events.empty() && seen->loops >= 20; }));
  EXPECT_EQ(seen->unlocked, 0) << "of " << seen->loops << " driver loops";
}

TEST_F(PumpTest, TheDriverLoopWaitsWhileAnotherThreadHoldsTheLock) {
  struct Seen {
    std::atomic<bool> heldElsewhere{false};
    std::atomic<int> loopsWhileHeld{0};
  };
  const auto seen = std::make_shared<Seen>();
  fake_driver::onEveryLoop([seen] {
    if (seen->heldElsewhere) ++seen->loopsWhileHeld;
  });
  StartNetwork();
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_driver::loopCount() >= 3; }));  // the pump runs

  std::atomic<bool> released{false};
  std::thread holder([&] {
    {
      std::lock_guard lock(CANopenLock());
      seen->heldElsewhere = true;
      // Holds the lock as a transfer would. A pump that ignored the lock would call the driver
      // loop within a few milliseconds; the hold ends at once when it does.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (seen->loopsWhileHeld == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      seen->heldElsewhere = false;
    }
    released = true;
  });
  // The main thread serves the worker's pump requests meanwhile (and blocks in the pump's lock).
  const bool done = QTest::qWaitFor([&] { return released.load(); }, 10000);
  holder.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(seen->loopsWhileHeld, 0);
  const int loops = fake_driver::loopCount();
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake_driver::loopCount() > loops; }));  // and goes on
}

TEST_F(PumpTest, HaltStopsDeliveryAndResetDiscardsWhatWasQueued) {
  StartNetwork();
  master->Halt();
  test_kit::processEventsFor(100);  // a cycle that had begun completes
  const int loops = fake_driver::loopCount();
  OnPDOrxCalledBack(1, 3);
  OnBOOTCalledBack(4);
  test_kit::processEventsFor(30);
  EXPECT_EQ(fake_driver::loopCount(), loops);
  EXPECT_TRUE(delivered.events.empty());
  EXPECT_EQ(CANopenCallbacks().PDOrx.records.size(), 1U);  // still queued

  master->Reset();
  EXPECT_TRUE(CANopenCallbacks().PDOrx.records.empty());
  driverReportsBoot(5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.events.empty(); }));
  test_kit::processEventsFor(10);
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:5"}));
}

TEST_F(PumpTest, ResetInsideHandlerEmptiesQueueAndRemovalFindsNothing) {
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    note("boot:" + std::to_string(id));
    if (id == 1) master->Reset();
  };
  StartNetwork();
  driverReports([](const fake_driver::Callbacks& cb) {
    cb.boot(1);
    cb.boot(2);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.events.empty(); }));
  test_kit::processEventsFor(20);
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:1"}));
  EXPECT_TRUE(CANopenCallbacks().BOOT.records.empty());
  EXPECT_FALSE(CANopenCallbacks().BOOT.busy);
}

TEST_F(PumpTest, ThrowingHandlerIsReportedAndItsQueueGoesOn) {
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    note("rx:" + std::to_string(id) + "/" + std::to_string(num));
    if (num == 1) throw ECANopenException(id, 0xA010, "Statistic table is empty.");
  };
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    note("boot:" + std::to_string(id));
    throw std::runtime_error("boot handler failed");
  };
  StartNetwork();
  driverReports([](const fake_driver::Callbacks& cb) {
    cb.pdoReceived(1, 1);
    cb.pdoReceived(1, 2);
    cb.boot(3);
    cb.boot(4);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.events.size() >= 4 && reports.size() >= 3; }));
  EXPECT_EQ(reports[0], "CANopen exception (node id : 1 / code A010h). Statistic table is empty.");
  EXPECT_EQ(reports[1], "boot handler failed");
  // Both queues moved on past the failing record.
  EXPECT_NE(std::find(delivered.events.begin(), delivered.events.end(), "rx:1/2"),
            delivered.events.end());
  EXPECT_NE(std::find(delivered.events.begin(), delivered.events.end(), "boot:4"),
            delivered.events.end());
  EXPECT_FALSE(CANopenCallbacks().PDOrx.busy);
  EXPECT_FALSE(CANopenCallbacks().BOOT.busy);
}

TEST_F(PumpTest, DestroyOfParkedMasterEndsPromptly) {
  QElapsedTimer clock;
  clock.start();
  master.reset();
  EXPECT_LT(clock.elapsed(), 1000);  // a generous bound: the parked worker wakes at once
  EXPECT_EQ(fake_driver::loopCount(), 0);
}

TEST_F(PumpTest, DestroyServesThePumpTheWorkerAlreadyRequested) {
  StartNetwork();
  // The worker requests a pump that the main thread, not serving events, leaves pending; the
  // destructor must serve it (as usual, with its dispatch) or it would wait for ever.
  OnBOOTCalledBack(6);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(delivered.events.empty());
  master.reset();
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:6"}));
}

// A handler's own nested loop inside a nested pump: OnBOOT waits in an event loop (a modal
// dialog) for an emergency, and the emergency's handler waits in a loop of its own for a received
// PDO. Inside that second loop the pump must still call the driver loop and deliver the PDO.
TEST_F(PumpTest, HandlerLoopInsideANestedPumpKeepsThePumpRunning) {
  bool emcyHandled = false;
  bool pdoArrived = false;
  int loopsInEmcy = -1;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    note("boot:" + std::to_string(id));
    driverReports([](const fake_driver::Callbacks& cb) { cb.emcy(1, 0x10); });
    modalLoopUntil([&] { return emcyHandled; });
  };
  master->OnEMCY = [&](TCANopenMaster*, uint8_t& id, uint8_t&) {
    note("emcy:" + std::to_string(id));
    const int loopsBefore = fake_driver::loopCount();
    driverReports([](const fake_driver::Callbacks& cb) { cb.pdoReceived(1, 3); });
    modalLoopUntil([&] { return pdoArrived; }, 1000);
    loopsInEmcy = fake_driver::loopCount() - loopsBefore;
    emcyHandled = true;
  };
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    note("rx:" + std::to_string(id) + "/" + std::to_string(num));
    pdoArrived = true;
  };
  fake_driver::setResult("kcoSDO", 0x3201);
  ASSERT_TRUE(startAndBootNodeOneUntil([&] { return emcyHandled; }));
  EXPECT_TRUE(pdoArrived);
  EXPECT_GT(loopsInEmcy, 0);
  EXPECT_EQ(delivered.events, (std::vector<std::string>{"boot:1", "emcy:1", "rx:1/3"}));
}

// Exceptions of nested pumps are reported like the worker's, in order, one at a time: while a
// report is shown (a modal box, here a nested loop of the reporter) no nested pump runs.
TEST_F(PumpTest, NestedPumpsReportTheirExceptionsOneAtATime) {
  std::vector<int> loopsDuringReports;
  SetExceptionReporter([this, &loopsDuringReports](const std::string& message) {
    reports.push_back(message);
    const int before = fake_driver::loopCount();
    QEventLoop box;
    QTimer::singleShot(30, &box, &QEventLoop::quit);
    box.exec();
    loopsDuringReports.push_back(fake_driver::loopCount() - before);
  });
  master->OnPDOrx = [](TCANopenMaster*, uint8_t&, uint8_t& num) {
    throw std::runtime_error("pdo " + std::to_string(num) + " failed");
  };
  master->OnBOOT = [&](TCANopenMaster*, uint8_t&) {
    driverReports([](const fake_driver::Callbacks& cb) {
      cb.pdoReceived(1, 1);
      cb.pdoReceived(1, 2);
    });
    modalLoopUntil([&] { return loopsDuringReports.size() == 2; });
    note("boot done");
  };
  fake_driver::setResult("kcoSDO", 0x3201);
  ASSERT_TRUE(startAndBootNodeOneUntil([&] { return !delivered.events.empty(); }));
  EXPECT_EQ(reports, (std::vector<std::string>{"pdo 1 failed", "pdo 2 failed"}));
  EXPECT_EQ(loopsDuringReports, (std::vector<int>{0, 0}));
}

// Halt inside a handler that runs a nested loop stops the nested pumps at once: no driver loop
// and no delivery until the next Reset.
TEST_F(PumpTest, HaltInsideAHandlersNestedLoopStopsItsPumps) {
  int loopsAfterHalt = -1;
  bool bootDone = false;
  master->OnBOOT = [&](TCANopenMaster* sender, uint8_t&) {
    sender->Halt();
    const int loops = fake_driver::loopCount();
    OnPDOrxCalledBack(1, 3);
    test_kit::processEventsFor(50);
    loopsAfterHalt = fake_driver::loopCount() - loops;
    bootDone = true;
  };
  fake_driver::setResult("kcoSDO", 0x3201);
  ASSERT_TRUE(startAndBootNodeOneUntil([&] { return bootDone; }));
  const int loops = fake_driver::loopCount();
  test_kit::processEventsFor(30);
  EXPECT_EQ(loopsAfterHalt, 0);
  EXPECT_EQ(fake_driver::loopCount(), loops);
  EXPECT_TRUE(delivered.events.empty());
  EXPECT_EQ(CANopenCallbacks().PDOrx.records.size(), 1U);
}

// An exception of the pump that Destroy serves is still reported, while Destroy waits: the
// worker's report request is served like its pump request.
TEST_F(PumpTest, DestroyServesTheReportOfAPumpThatRaised) {
  master->OnPDOrx = [](TCANopenMaster*, uint8_t&, uint8_t&) {
    throw std::runtime_error("handler failed during Destroy");
  };
  StartNetwork();
  // The worker requests a pump that the main thread, not serving events, leaves pending until
  // Destroy serves it; the pump raises, and the worker's report request follows.
  OnPDOrxCalledBack(1, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(reports.empty());
  master.reset();
  EXPECT_EQ(reports, (std::vector<std::string>{"handler failed during Destroy"}));
}

// A main thread that was blocked for 2 s gets one pump when it serves events again, then one
// per cycle with the worker's pause between them: no burst of pumps to catch up.
TEST_F(PumpTest, NoBurstOfPumpsAfterTheMainThreadWasBlocked) {
  using Clock = std::chrono::steady_clock;
  StartNetwork();
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_driver::loopCount() >= 3; }));
  std::vector<Clock::time_point> loopStarts;
  fake_driver::onEveryLoop([&] { loopStarts.push_back(Clock::now()); });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return loopStarts.size() >= 6; }));
  fake_driver::onEveryLoop({});
  for (size_t k = 1; k < loopStarts.size(); ++k) {
    EXPECT_GE(loopStarts[k] - loopStarts[k - 1], std::chrono::milliseconds(1)) << "pump " << k;
  }
}
