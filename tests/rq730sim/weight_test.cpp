// The weight model as the bus sees it: warm-up, legal value and zero indication, the zero
// command and the load profiles.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "legalRQ730/signature.h"
#include "sim_fixture.h"

namespace rq730sim_test {
namespace {

class WeightTest : public SimFixture {
 protected:
  // 0x3004 read by SDO, as a float.
  float unrounded() {
    std::string reply = sdo("601#4004300000000000");
    EXPECT_TRUE(reply.starts_with("581#43043000")) << reply;
    // The reply is "581#" plus eight bytes in hex, so characters 12 to 19 are the four data bytes
    // in bus order (least significant first). Parsed as one hex number, they come out reversed,
    // and the byte swap restores the value before it is read as a float. For example, 50.0f is
    // sent as 00 00 48 42, parses as 0x00004842 and swaps back to 0x42480000.
    const uint32_t bits = static_cast<uint32_t>(std::stoul(reply.substr(12, 8), nullptr, 16));
    return std::bit_cast<float>(__builtin_bswap32(bits));
  }
};

TEST_F(WeightTest, WarmUpReadsExactlyZeroUntilItEnds) {
  auto options = defaultOptions();
  options.warmup = 3000ms;
  options.loadKg = 50;
  start(options);
  // This is an NMT start for node 1. The warm-up readings below are taken with the node
  // operational, so the zeros come from the warm-up and not from a stopped node.
  exchange({"000#0101"});
  EXPECT_EQ(sdo("601#4004300000000000"), "581#4304300000000000");
  EXPECT_EQ(sdo("601#4000210000000000"), "581#4B00210000000000");
  // One millisecond short of the 3000 ms warm-up. The next 1 ms step is the one that ends it.
  advance(2999ms);
  EXPECT_TRUE(sim_->warmingUp());
  EXPECT_EQ(sdo("601#4004300000000000"), "581#4304300000000000");
  advance(1ms);
  EXPECT_EQ(unrounded(), 50.0f);
  // 0x2100 holds the legal weight in divisions: 50 kg at division 1 gives 0x0032.
  EXPECT_EQ(sdo("601#4000210000000000"), "581#4B00210032000000");

  // A reset node starts the warm-up again.
  exchange({"000#8101", "000#0101"});
  EXPECT_EQ(sdo("601#4004300000000000"), "581#4304300000000000");
}

TEST_F(WeightTest, ZeroCommandMakesTheCurrentLoadTheZeroPoint) {
  auto options = defaultOptions();
  options.loadKg = 50;
  start(options);
  // A one-byte write of 0 to 0x2003. A value of 1 is refused with an abort.
  EXPECT_EQ(sdo("601#2F03200000000000"), "581#6003200000000000");
  EXPECT_EQ(sim_->zeroPointKg(), 50.0);
  EXPECT_EQ(unrounded(), 0.0f);
  EXPECT_EQ(sdo("601#4001210000000000"), "581#4F01210001000000");
  sim_->setLoad(80);
  advance(20ms);
  EXPECT_EQ(unrounded(), 30.0f);
  // The zero indication in 0x2101 drops once the net load, 80 minus 50, is no longer zero.
  EXPECT_EQ(sdo("601#4001210000000000"), "581#4F01210000000000");
  // The legal value and its signature go out in PDO 1.
  EXPECT_EQ(exchange({"000#0101"})[0], "181#1E004720");
}

TEST_F(WeightTest, LegalValueIsNetWeightInDivisionsSaturatedToSixteenBits) {
  struct Case {
    double loadKg;
    uint8_t division;
    int16_t legal;
    uint8_t zero;
  };
  // The net kg are divided by the division, rounded half away from zero and clamped to int16. For
  // example, 13 kg at division 5 is 2.6, giving 3, and 2.4 kg is 0.48, giving 0 with the zero
  // indication set.
  const Case cases[] = {
      {12.5, 1, 13, 0},   {-12.5, 1, -13, 0},   {0.4, 1, 0, 1}, {-0.4, 1, 0, 1},
      {0.5, 1, 1, 0},     {7, 5, 1, 0},         {2.4, 5, 0, 1}, {13, 5, 3, 0},
      {1e6, 1, 32767, 0}, {-1e6, 1, -32768, 0}, {0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    auto options = defaultOptions();
    options.loadKg = c.loadKg;
    options.parameters.division = c.division;
    start(options);
    EXPECT_EQ(sim_->legalWeight(), c.legal) << c.loadKg << " kg / " << int(c.division);
    EXPECT_EQ(sim_->zeroIndication(), c.zero) << c.loadKg << " kg / " << int(c.division);
    // Starting the node sends three PDOs; PDO 1 comes first.
    const auto pdos = exchange({"000#0101"});
    ASSERT_EQ(pdos.size(), 3u);
    char expected[32];
    const uint16_t sign = legal_rq730::signWeight(73012345, 7, c.legal);
    // The expected frame holds the legal value, then the signature, each least significant byte
    // first.
    std::snprintf(expected, sizeof expected, "181#%02X%02X%02X%02X", uint8_t(c.legal),
                  uint8_t(uint16_t(c.legal) >> 8), sign & 0xFF, sign >> 8);
    EXPECT_EQ(pdos[0], expected);
  }
}

TEST_F(WeightTest, ProfilesShapeTheGrossLoadOverTime) {
  start();
  rq730sim::LoadProfile steps;
  steps.shape = rq730sim::LoadProfile::Shape::steps;
  steps.stepsKg = {10, 20, 30};
  steps.stepPeriod = 100ms;
  sim_->setProfile(steps);
  const double expectedSteps[] = {10, 10, 20, 30, 10};  // at 0, 60, 100, 200, 300 ms
  // These are steps relative to the previous advance, not absolute times. At 300 ms the three-step
  // cycle wraps back to 10 kg.
  const std::chrono::milliseconds stepsAt[] = {0ms, 60ms, 40ms, 100ms, 100ms};
  for (int i = 0; i < 5; ++i) {
    advance(stepsAt[i]);
    EXPECT_EQ(sim_->grossKg(), expectedSteps[i]) << i;
  }

  sim_->setProfile(ramp(100, 0, 1000ms));
  advance(0ms);
  EXPECT_EQ(sim_->grossKg(), 100);
  advance(500ms);
  EXPECT_DOUBLE_EQ(sim_->grossKg(), 50);
  // This reaches 1100 ms, past the ramp's end, so the load holds at the target.
  advance(600ms);
  EXPECT_EQ(sim_->grossKg(), 0);

  sim_->setLoad(40);
  sim_->setNoise(0.5);
  double lowest = 1e9, highest = -1e9;
  for (int i = 0; i < 200; ++i) {
    advance(20ms);
    lowest = std::min(lowest, sim_->grossKg());
    highest = std::max(highest, sim_->grossKg());
  }
  EXPECT_GE(lowest, 39.5);
  EXPECT_LE(highest, 40.5);
  // The noise stays within plus or minus 0.5 kg of the load, yet 200 samples spread across more
  // than half of that band.
  EXPECT_GT(highest - lowest, 0.5);  // it does vary
}

TEST_F(WeightTest, MeasurementsComeAtTheSampleRate) {
  auto options = defaultOptions();
  options.loadKg = 1;
  start(options);
  advance(5ms);
  sim_->setLoad(2);  // takes effect with the next measurement, which is due at once
  advance(1ms);
  EXPECT_EQ(sim_->grossKg(), 2);
  sim_->setProfile(ramp(0, 100, 100ms));
  advance(0ms);
  EXPECT_EQ(sim_->grossKg(), 0);
  advance(19ms);
  EXPECT_EQ(sim_->grossKg(), 0);  // not yet measured again
  advance(1ms);
  // 20 ms into a 100 ms ramp from 0 to 100 kg is 20 kg. Nothing changes in between, because
  // measurements come every 20 ms.
  EXPECT_DOUBLE_EQ(sim_->grossKg(), 20);
}

TEST_F(WeightTest, ProfileSetBeforePowerOnStartsWithIt) {
  create();
  sim_->setProfile(ramp(0, 100, 1000ms));
  // The power-on tick takes the first measurement, at the ramp's start.
  advance(0ms);
  EXPECT_EQ(sim_->grossKg(), 0);
  advance(500ms);
  EXPECT_DOUBLE_EQ(sim_->grossKg(), 50);
}

}  // namespace
}  // namespace rq730sim_test
