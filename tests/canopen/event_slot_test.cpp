// An owner handler that assigns its own event slot while it runs (clears it, as a handler that
// fires once does): the running closure and what it captured stay alive until it returns.
#include <functional>
#include <ostream>

#include "master_fixture.h"

namespace {

// Counts the living copies of a closure's captured value. Globals, so that the handler reads
// them after clearing its slot without going through its own (possibly destroyed) closure.
int gLiveCaptures = 0;
bool gCaptureAliveAfterClear = false;
int gHandlerCalls = 0;

struct Capture {
  Capture() { ++gLiveCaptures; }
  Capture(const Capture&) { ++gLiveCaptures; }
  Capture(Capture&&) noexcept { ++gLiveCaptures; }
  Capture& operator=(const Capture&) = default;
  Capture& operator=(Capture&&) = default;
  ~Capture() { --gLiveCaptures; }
};

void NoteAfterClear() {
  gCaptureAliveAfterClear = gLiveCaptures > 0;
  ++gHandlerCalls;
}

struct SlotCase {
  const char* name;
  // Installs a handler that clears its own slot and then notes whether its capture lives.
  std::function<void(TCANopenMaster&)> install;
  // Makes the master raise that event (a queued record for the pump, or a transfer).
  std::function<void(TCANopenMaster&)> raise;
};

void PrintTo(const SlotCase& slot, std::ostream* out) { *out << slot.name; }

// Installs in `slot` a handler that clears that slot while it runs and then notes whether its
// capture still lives.
template <typename Event>
std::function<void(TCANopenMaster&)> clearingItsOwnSlot(Event TCANopenMaster::*slot) {
  return [slot](TCANopenMaster& m) {
    m.*slot = [slot, c = Capture()](TCANopenMaster* s, auto&...) {
      s->*slot = nullptr;
      NoteAfterClear();
    };
  };
}

const SlotCase kSlots[] = {
    {"OnPDOrx", clearingItsOwnSlot(&TCANopenMaster::OnPDOrx),
     [](TCANopenMaster&) { OnPDOrxCalledBack(1, 1); }},
    {"OnPDOtx", clearingItsOwnSlot(&TCANopenMaster::OnPDOtx),
     [](TCANopenMaster&) { OnPDOtxCalledBack(1, 1); }},
    {"OnNODEGUARD", clearingItsOwnSlot(&TCANopenMaster::OnNODEGUARD),
     [](TCANopenMaster&) { OnNODEGUARDCalledBack(1, 0x5201, 0x5301); }},
    {"OnHEARTBEAT", clearingItsOwnSlot(&TCANopenMaster::OnHEARTBEAT),
     [](TCANopenMaster&) { OnHEARTBEATCalledBack(1, 0x6201, 0x6301); }},
    {"OnEMCY", clearingItsOwnSlot(&TCANopenMaster::OnEMCY),
     [](TCANopenMaster&) { OnEMCYCalledBack(1, 0x10); }},
    {"OnBOOT", clearingItsOwnSlot(&TCANopenMaster::OnBOOT),
     [](TCANopenMaster&) { OnBOOTCalledBack(1); }},
    {"OnSDOupload", clearingItsOwnSlot(&TCANopenMaster::OnSDOupload),
     [](TCANopenMaster& m) {
       uint32_t value = 0;
       m.SDOupload(1, {0x1018, 4, KCO_TYPE_U32, &value});
     }},
    {"OnSDOdownload", clearingItsOwnSlot(&TCANopenMaster::OnSDOdownload),
     [](TCANopenMaster& m) {
       uint8_t zero = 0;
       m.SDOdownload(1, {0x2003, 0, KCO_TYPE_U8, &zero});
     }},
};

}  // namespace

class EventSlotTest : public MasterTest, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(EventSlotTest, AHandlerThatClearsItsOwnSlotKeepsItsCapturesUntilItReturns) {
  gLiveCaptures = 0;
  gCaptureAliveAfterClear = false;
  gHandlerCalls = 0;
  StartNetwork();
  GetParam().install(*master);
  GetParam().raise(*master);
  ASSERT_TRUE(QTest::qWaitFor([] { return gHandlerCalls == 1; }));
  EXPECT_TRUE(gCaptureAliveAfterClear);
  EXPECT_EQ(gLiveCaptures, 0);  // and the copy is gone once the handler returned
}

INSTANTIATE_TEST_SUITE_P(EverySlot, EventSlotTest, ::testing::ValuesIn(kSlots),
                         [](const ::testing::TestParamInfo<SlotCase>& slot) {
                           return std::string(slot.param.name);
                         });
