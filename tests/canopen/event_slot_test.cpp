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

const SlotCase kSlots[] = {
    {"OnPDOrx",
     [](TCANopenMaster& m) {
       m.OnPDOrx = [c = Capture()](TCANopenMaster* s, uint8_t&, uint8_t&) {
         s->OnPDOrx = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnPDOrxCalledBack(1, 1); }},
    {"OnPDOtx",
     [](TCANopenMaster& m) {
       m.OnPDOtx = [c = Capture()](TCANopenMaster* s, uint8_t&, uint8_t&) {
         s->OnPDOtx = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnPDOtxCalledBack(1, 1); }},
    {"OnNODEGUARD",
     [](TCANopenMaster& m) {
       m.OnNODEGUARD = [c = Capture()](TCANopenMaster* s, uint8_t&, uint16_t&, uint16_t&) {
         s->OnNODEGUARD = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnNODEGUARDCalledBack(1, 0x5201, 0x5301); }},
    {"OnHEARTBEAT",
     [](TCANopenMaster& m) {
       m.OnHEARTBEAT = [c = Capture()](TCANopenMaster* s, uint8_t&, uint16_t&, uint16_t&) {
         s->OnHEARTBEAT = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnHEARTBEATCalledBack(1, 0x6201, 0x6301); }},
    {"OnEMCY",
     [](TCANopenMaster& m) {
       m.OnEMCY = [c = Capture()](TCANopenMaster* s, uint8_t&, uint8_t&) {
         s->OnEMCY = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnEMCYCalledBack(1, 0x10); }},
    {"OnBOOT",
     [](TCANopenMaster& m) {
       m.OnBOOT = [c = Capture()](TCANopenMaster* s, uint8_t&) {
         s->OnBOOT = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster&) { OnBOOTCalledBack(1); }},
    {"OnSDOupload",
     [](TCANopenMaster& m) {
       m.OnSDOupload = [c = Capture()](TCANopenMaster* s, uint8_t&, uint16_t&) {
         s->OnSDOupload = nullptr;
         NoteAfterClear();
       };
     },
     [](TCANopenMaster& m) {
       uint32_t value = 0;
       m.SDOupload(1, {0x1018, 4, KCO_TYPE_U32, &value});
     }},
    {"OnSDOdownload",
     [](TCANopenMaster& m) {
       m.OnSDOdownload = [c = Capture()](TCANopenMaster* s, uint8_t&, uint16_t&) {
         s->OnSDOdownload = nullptr;
         NoteAfterClear();
       };
     },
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
