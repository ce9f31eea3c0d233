#include "CANopenCallbacks.h"

void TCANopenCallbackState::ClearQueues() {
  PDOrx.Clear();
  PDOtx.Clear();
  NODEGUARD.Clear();
  HEARTBEAT.Clear();
  EMCY.Clear();
  BOOT.Clear();
}

TCANopenCallbackState& CANopenCallbacks() {
  static TCANopenCallbackState state;
  return state;
}

std::recursive_mutex& CANopenLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A callback only records: no lock, no owner handler. Appending may allocate; a failed
// allocation cannot be reported to the driver, so the record is dropped rather than letting an
// exception unwind through the C library.
template <typename TRecord>
static void Append(TCallbackQueue<TRecord>& queue, const TRecord& record) noexcept {
  try {
    queue.records.push_back(record);
  } catch (...) {
  }
}

// A PDO joins the record of the same node and PDO number that still waits for its pump (not the
// one being delivered): the owner's handler reads the mapped variables, which hold the latest
// values, so one event per waiting record tells it everything. A stream of PDOs faster than the
// handler (one that waits on a serial line, say) then keeps at most one record per PDO waiting,
// where a queue of its own would grow without bound and hand out ever older news.
template <typename TRecord>
static void AppendOrJoin(TCallbackQueue<TRecord>& queue, const TRecord& record) noexcept {
  for (size_t i = queue.busy ? 1 : 0; i < queue.records.size(); ++i) {
    TRecord& waiting = queue.records[i];
    if (waiting.id == record.id && waiting.num == record.num) {
      if (waiting.count < UINT32_MAX) ++waiting.count;
      return;
    }
  }
  Append(queue, record);
}

extern "C" {

void OnSDOuploadDone(uint8_t id, uint16_t code) {
  CANopenCallbacks().SDOuploadDone = {true, id, code};
}

void OnSDOdownloadDone(uint8_t id, uint16_t code) {
  CANopenCallbacks().SDOdownloadDone = {true, id, code};
}

void OnPDOrxCalledBack(uint8_t id, uint8_t num) {
  AppendOrJoin(CANopenCallbacks().PDOrx, {id, num});
}

void OnPDOtxCalledBack(uint8_t id, uint8_t num) {
  AppendOrJoin(CANopenCallbacks().PDOtx, {id, num});
}

void OnNODEGUARDCalledBack(uint8_t id, uint16_t state, uint16_t nmt) {
  Append(CANopenCallbacks().NODEGUARD, {id, state, nmt});
}

void OnHEARTBEATCalledBack(uint8_t id, uint16_t state, uint16_t nmt) {
  Append(CANopenCallbacks().HEARTBEAT, {id, state, nmt});
}

void OnEMCYCalledBack(uint8_t id, uint8_t err) { Append(CANopenCallbacks().EMCY, {id, err}); }

void OnBOOTCalledBack(uint8_t id) { Append(CANopenCallbacks().BOOT, {id}); }

}  // extern "C"
