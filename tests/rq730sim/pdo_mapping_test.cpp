// Mapping entries name an object by index (bits 16 to 31) and sub-index (bits 8 to 15). The
// module maps only objects of sub-index 0, so this small dictionary holds a record whose
// sub-indexes 0, 1 and 2 hold different values: a PDO that reached the wrong sub-index would
// carry (or change) another one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "canbus/frame.h"
#include "rq730sim/object_dictionary.h"
#include "rq730sim/receive_pdos.h"
#include "rq730sim/transmit_pdos.h"
#include "support/candump_frames.h"

namespace rq730sim_test {
namespace {

using rq730sim::Bytes;
using rq730sim::Pdo;
using rq730sim::SdoAbortCode;

constexpr uint16_t kRecord = 0x2500;

class PdoMappingTest : public testing::Test {
 protected:
  PdoMappingTest() {
    for (uint8_t sub = 0; sub < 3; ++sub) {
      rq730sim::Entry entry;
      entry.access = rq730sim::Access::readWrite;
      entry.size = 2;
      entry.mappable = true;
      entry.receivable = true;
      entry.read = [this, sub] { return values_[sub]; };
      entry.write = [this, sub](std::span<const uint8_t> data) -> std::optional<SdoAbortCode> {
        values_[sub].assign(data.begin(), data.end());
        return std::nullopt;
      };
      dictionary_.add(kRecord, sub, std::move(entry));
    }
  }

  // Maps the record's sub-indexes 2 then 1 (16 bits each) into `pdo` and makes it valid.
  void mapSubsTwoAndOne(Pdo& pdo, uint32_t cobId) {
    const Pdo::MappableBits mappable = [this](uint16_t index, uint8_t sub) {
      return dictionary_.mappableBits(index, sub, receiving_);
    };
    ASSERT_EQ(pdo.writeCobId(cobId | cia301::kCobIdInvalid), std::nullopt);
    ASSERT_EQ(pdo.writeCount(0, mappable), std::nullopt);
    ASSERT_EQ(pdo.writeEntry(1, 0x25000210, mappable), std::nullopt);
    ASSERT_EQ(pdo.writeEntry(2, 0x25000110, mappable), std::nullopt);
    ASSERT_EQ(pdo.writeCount(2, mappable), std::nullopt);
    ASSERT_EQ(pdo.writeCobId(cobId), std::nullopt);
  }

  std::vector<Bytes> values_{{0x00, 0x10}, {0x11, 0x11}, {0x22, 0x22}};
  rq730sim::ObjectDictionary dictionary_;
  bool receiving_ = false;
};

TEST_F(PdoMappingTest, ATransmitPdoCarriesTheMappedSubIndexes) {
  rq730sim::Faults faults;
  rq730sim::TransmitPdos pdos(dictionary_, faults, 1);
  for (int k = 1; k < rq730sim::kPdos; ++k) {
    ASSERT_EQ(pdos.at(k).writeCobId(cia301::kCobIdInvalid | (0x281U + 0x100U * (k - 1))),
              std::nullopt);
  }
  mapSubsTwoAndOne(pdos.at(0), 0x181);
  struct Sent final : protocol_core::FrameSink {
    protocol_core::SendResult send(const canbus::Frame& frame) override {
      frames.push_back(canbus::toCandump(frame));
      return protocol_core::SendResult::sent;
    }
    std::vector<std::string> frames;
  } sent;
  pdos.start();
  pdos.tick(std::chrono::seconds(1), sent);
  EXPECT_EQ(sent.frames, std::vector<std::string>{"181#22221111"});
}

TEST_F(PdoMappingTest, AReceivePdoWritesTheMappedSubIndexes) {
  receiving_ = true;
  rq730sim::ReceivePdos pdos(dictionary_, 1, [] { ADD_FAILURE() << "length error"; });
  mapSubsTwoAndOne(pdos.at(0), 0x201);
  pdos.onFrame(test_kit::frame("201#A2B2A1B1"));
  EXPECT_EQ(values_, (std::vector<Bytes>{{0x00, 0x10}, {0xA1, 0xB1}, {0xA2, 0xB2}}));
}

}  // namespace
}  // namespace rq730sim_test
