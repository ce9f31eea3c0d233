// SDO transfers of the master against the fake driver: the wait, the owner's event and the
// result check.
#include <chrono>
#include <future>

#include "fake_node.h"
#include "master_fixture.h"

namespace {

// Whether CANopenLock is free, seen from another thread (the lock is recursive, so the main
// thread could always take it again).
bool lockIsFree() {
  // std::async with launch::async runs the probe on a new thread, and get() blocks until that
  // thread returns. The answer therefore shows the lock's state at the moment of the call, while
  // the main thread keeps whatever it holds.
  return std::async(std::launch::async,
                    [] {
                      const bool taken = CANopenLock().try_lock();
                      // Releasing right after a successful try_lock leaves the lock as the probe
                      // found it, so probing does not change what the code under test sees next.
                      if (taken) CANopenLock().unlock();
                      return taken;
                    })
      .get();
}

}  // namespace

// Each test starts with the network running and the fake node holding two objects. Object 0x1018
// sub 4 holds the value that successful uploads must read back, and 0x2003 sub 0 holds 7. Objects
// that are not set here, such as 0x2004 and 0x5000, serve as transfers that fail.
class SdoTest : public MasterTest {
 protected:
  void SetUp() override {
    MasterTest::SetUp();
    StartNetwork();
    node.set(0x1018, 4, 0x12345678);
    node.set(0x2003, 0, 7);
  }
  FakeNode node;
};

// One successful upload, end to end. The value lands in the caller's variable, and the event fires
// once with node 3 and code 0x3300. The lock is free inside the event, the done flag is cleared
// afterwards, and the driver received exactly one kcoSDO request pointing at the variable.
TEST_F(SdoTest, UploadFillsTheVariableAndFiresTheEventWithTheLockReleased) {
  std::vector<std::pair<int, int>> events;
  bool freeInEvent = false;
  master->OnSDOupload = [&](TCANopenMaster*, uint8_t& id, uint16_t& err) {
    events.emplace_back(id, err);
    // Probed from inside the handler: true means the master released CANopenLock before it fired
    // the owner's event.
    freeInEvent = lockIsFree();
  };
  uint32_t serial = 0;
  master->SDOupload(3, {0x1018, 4, KCO_TYPE_U32, &serial});
  EXPECT_EQ(serial, 0x12345678U);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{3, 0x3300}}));
  EXPECT_TRUE(freeInEvent);
  // The shared completion record that the wait watched is expected back to not-done once the call
  // has returned.
  EXPECT_FALSE(CANopenCallbacks().SDOuploadDone.done);
  const auto sdo = fake_driver::callsOf("kcoSDO");
  ASSERT_EQ(sdo.size(), 1U);
  // Node, index and subindex reach the driver as the mapping gave them. The data pointer is the
  // caller's own variable, so the driver writes the value there directly.
  EXPECT_EQ(sdo[0].args, (std::vector<uint32_t>{3, 0x1018, 4, 0x3100, 0x3005}));
  EXPECT_EQ(sdo[0].data, &serial);
}

// A transfer the node aborts still fires the download event first, and only then raises. The
// message is built from node 4, the code written in hex with an h suffix, and the driver's text
// for that code.
TEST_F(SdoTest, FailedDownloadFiresTheEventThenRaisesWithTheDriversText) {
  std::vector<std::pair<int, int>> events;
  master->OnSDOdownload = [&](TCANopenMaster*, uint8_t& id, uint16_t& err) {
    events.emplace_back(id, err);
  };
  uint8_t zero = 0;
  const auto e = exceptionOf([&] { master->SDOdownload(4, {0x2004, 0, KCO_TYPE_U8, &zero}); });
  ASSERT_TRUE(raisedFor(e, 4, FakeNode::kAbortCode));
  EXPECT_EQ(std::string(e->what()), std::string("CANopen exception (node id : 4 / code 3399h). ") +
                                        kcoGetText(FakeNode::kAbortCode));
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{4, FakeNode::kAbortCode}}));
  // The lock must be free again even though the transfer ended by throwing.
  EXPECT_TRUE(lockIsFree());
}

// The driver refuses the request with a result other than KCO_SDO_ACCEPTED. The call then raises
// with node 6 and that result, fires no event and runs no driver loop. The second upload shows
// that the refusal leaves nothing behind that blocks a later transfer.
TEST_F(SdoTest, RefusedRequestRaisesAtOnceAndFiresNothing) {
  int events = 0;
  master->OnSDOupload = [&](TCANopenMaster*, uint8_t&, uint16_t&) { ++events; };
  fake_driver::setResult("kcoSDO", 0x3201);
  uint16_t value = 0;
  const auto e = exceptionOf([&] { master->SDOupload(6, {0x3107, 0, KCO_TYPE_U16, &value}); });
  ASSERT_TRUE(raisedFor(e, 6, 0x3201));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(fake_driver::loopCount(), 0);  // no wait for a completion that never comes
  EXPECT_TRUE(lockIsFree());
  // Restores the accepting result so the following upload reaches the fake node normally.
  fake_driver::setResult("kcoSDO", KCO_SDO_ACCEPTED);
  uint32_t serial = 0;
  master->SDOupload(6, {0x1018, 4, KCO_TYPE_U32, &serial});
  EXPECT_EQ(serial, 0x12345678U);
}

// The owner's handler gets id and err by reference, and the master reports whatever they hold when
// the handler returns. Setting err to KCO_SDO_DONE turns the failing upload of 0x5000 into a
// success. Changing id makes the resulting exception carry node 99.
TEST_F(SdoTest, OwnerHandlerDecidesWhatTheTransferReports) {
  uint16_t value = 0;
  master->OnSDOupload = [](TCANopenMaster*, uint8_t&, uint16_t& err) { err = KCO_SDO_DONE; };
  EXPECT_NO_THROW(master->SDOupload(2, {0x5000, 0, KCO_TYPE_U16, &value}));

  master->OnSDOupload = [](TCANopenMaster*, uint8_t& id, uint16_t&) { id = 99; };
  const auto e = exceptionOf([&] { master->SDOupload(2, {0x5000, 0, KCO_TYPE_U16, &value}); });
  ASSERT_TRUE(e) << "upload succeeded";
  EXPECT_EQ(e->Id(), 99);
}

// setSdoCompletionNode(9) makes the driver report the completion for node 9 while the request
// named node 2. Both the event and the exception carry 9, so the master reports the completion's
// node, not the requested one.
TEST_F(SdoTest, CompletionForAnotherNodeIsReportedWithThatNode) {
  fake_driver::setSdoCompletionNode(9);
  uint8_t received = 0;
  master->OnSDOupload = [&](TCANopenMaster*, uint8_t& id, uint16_t&) { received = id; };
  uint16_t value = 0;
  const auto e = exceptionOf([&] { master->SDOupload(2, {0x5000, 0, KCO_TYPE_U16, &value}); });
  ASSERT_TRUE(e) << "upload succeeded";
  EXPECT_EQ(e->Id(), 9);
  EXPECT_EQ(received, 9);
}

// Handlers may start transfers of their own. The outer upload reads the missing 0x5000, and in its
// event the handler starts a good upload from node 8. That inner completion overwrites the shared
// SDOuploadDone record, so the outer call returns without an exception and the record shows node
// 8.
TEST_F(SdoTest, TransferStartedInsideTheOwnersEventLeavesItsResultForTheOuterOne) {
  int uploads = 0;
  uint32_t serial = 0;
  master->OnSDOupload = [&](TCANopenMaster* sender, uint8_t&, uint16_t&) {
    // uploads++ > 0 holds from the second event on, which is the inner transfer's, so only the
    // first event starts a transfer and the recursion stops after one level.
    if (uploads++ > 0) return;
    // The outer upload failed; this inner one succeeds and leaves node 8 and success behind.
    sender->SDOupload(8, {0x1018, 4, KCO_TYPE_U32, &serial});
  };
  uint16_t missing = 0;
  EXPECT_NO_THROW(master->SDOupload(3, {0x5000, 0, KCO_TYPE_U16, &missing}));
  EXPECT_EQ(serial, 0x12345678U);
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(CANopenCallbacks().SDOuploadDone.id, 8);

  // An inner transfer that raises ends the outer one with its exception.
  uploads = 0;
  // Second half: the inner download to the missing 0x2004 aborts. Its exception leaves the handler
  // and then the outer upload, although the outer upload of 0x1018 would have succeeded.
  master->OnSDOupload = [&](TCANopenMaster* sender, uint8_t&, uint16_t&) {
    if (uploads++ > 0) return;
    uint8_t one = 1;
    sender->SDOdownload(8, {0x2004, 0, KCO_TYPE_U8, &one});
  };
  const auto e = exceptionOf([&] { master->SDOupload(3, {0x1018, 4, KCO_TYPE_U32, &serial}); });
  ASSERT_TRUE(raisedFor(e, 8, FakeNode::kAbortCode));
}

// Two PDO reports come from the driver's next loop while the upload runs. None of them reaches
// OnPDOrx before SDOupload returns. Both arrive later, in report order, once the Qt event loop
// runs.
TEST_F(SdoTest, RecordsArrivingDuringTheWaitAreDeliveredLaterInOrder) {
  std::vector<std::string> seen;
  master->OnPDOrx = [&](TCANopenMaster*, uint8_t& id, uint8_t& num) {
    seen.push_back(std::to_string(id) + "/" + std::to_string(num));
  };
  fake_driver::onNextLoop([] {
    fake_driver::callbacks().pdoReceived(1, 1);
    fake_driver::callbacks().pdoReceived(1, 2);
  });
  uint32_t serial = 0;
  master->SDOupload(1, {0x1018, 4, KCO_TYPE_U32, &serial});
  EXPECT_TRUE(seen.empty());
  // qWaitFor runs the Qt event loop until the predicate holds or its timeout passes, so delivery
  // happens through events queued for later and not inside the upload.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1/1", "1/2"}));
}

// A boot-up of node 5 makes the master read object 0x1008 sub 0 by SDO before the owner sees
// OnBOOT. The upload event comes first, then the boot event, and the driver receives exactly one
// kcoSDO request.
TEST_F(SdoTest, BootUpReadsTheDeviceNameFirst) {
  node.setName("RQ 730 sim");
  std::vector<std::string> order;
  master->OnSDOupload = [&](TCANopenMaster*, uint8_t& id, uint16_t&) {
    order.push_back("sdo:" + std::to_string(id));
  };
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) {
    order.push_back("boot:" + std::to_string(id));
  };
  fake_driver::onNextLoop([] { fake_driver::callbacks().boot(5); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"sdo:5", "boot:5"}));
  const auto sdo = fake_driver::callsOf("kcoSDO");
  ASSERT_EQ(sdo.size(), 1U);
  EXPECT_EQ(sdo[0].args, (std::vector<uint32_t>{5, 0x1008, 0, 0x3100, 0x3007}));
}

// Between a boot-up and its device-name read the master waits for more than 1/1 720 000 of a
// day (50.2326 ms), serving nothing meanwhile: the first driver loop after the one that reported
// the boot-up is the name read's own, after its request. The wait only has a lower bound, which
// no load of the machine can make the test miss.
TEST_F(SdoTest, BootUpWaitsMoreThan50Point2MillisecondsBeforeTheNameRead) {
  using Clock = std::chrono::steady_clock;
  // 86 400 000 000 000 ns in a day divided by 1 720 000 gives 50 232 558 ns after integer
  // division, the bound that the elapsed time must exceed.
  constexpr auto kDayFraction = std::chrono::nanoseconds(86'400'000'000'000LL / 1'720'000);
  Clock::time_point reported;
  Clock::time_point nextLoop;
  size_t requestsAtNextLoop = 0;
  bool booted = false;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t&) { booted = true; };
  // The first loop's hook reports the boot-up and stamps its time. It then installs a per-loop
  // hook, which records the time and the kcoSDO count only at the first loop that runs after this
  // one.
  fake_driver::onNextLoop([&] {
    fake_driver::callbacks().boot(5);
    reported = Clock::now();
    fake_driver::onEveryLoop([&] {
      // A default-constructed time_point means nothing has been recorded yet. Later loops return
      // here and leave the first values alone.
      if (nextLoop != Clock::time_point()) return;
      nextLoop = Clock::now();
      requestsAtNextLoop = fake_driver::callsOf("kcoSDO").size();
    });
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return booted; }));
  // Removes the per-loop hook before the test's locals, which it captures by reference, go out of
  // scope.
  fake_driver::onEveryLoop({});
  // One request already made at that loop shows it was the name read's own loop, run after the
  // request was issued.
  EXPECT_EQ(requestsAtNextLoop, 1U);
  EXPECT_GT(nextLoop - reported, kDayFraction);
}

// A refused name read must not swallow the boot-up. OnBOOT still fires exactly once for node 5,
// and the fixture's reports stay empty.
TEST_F(SdoTest, BootUpStillDeliveredWhenTheNameReadFails) {
  fake_driver::setResult("kcoSDO", 0x3201);
  std::vector<int> boots;
  master->OnBOOT = [&](TCANopenMaster*, uint8_t& id) { boots.push_back(id); };
  fake_driver::onNextLoop([] { fake_driver::callbacks().boot(5); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boots.empty(); }));
  EXPECT_EQ(boots, std::vector<int>{5});
  EXPECT_TRUE(reports.empty());
}
