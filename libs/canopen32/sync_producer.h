// SYNC producer: COB-ID 0x080, DLC 0, once per period. The first SYNC goes out at once.
#pragma once

#include "periodic.h"

namespace canopen32 {

class SyncProducer : public PeriodicProducer {
 public:
  using PeriodicProducer::PeriodicProducer;

  void tick(Now now);
};

}  // namespace canopen32
