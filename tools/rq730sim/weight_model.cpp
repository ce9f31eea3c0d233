/*
 * Turns the load profile into measured gross weights and derives the legal outputs from the net
 * weight. update samples the profile at most once per sample interval, adds uniform noise from a
 * fixed-seed generator and bounds the result; powerOn restarts the warm-up and forces a sample,
 * and setProfile makes the next update measure. The legal weight, the zero indication and their
 * signatures are computed on each read from netKg, which reads 0 while warming up.
 */
#include "rq730sim/weight_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "legalRQ730/signature.h"

namespace rq730sim {
namespace {

// Far beyond any scale, small enough that every conversion below stays defined.
constexpr double kLimitKg = 1e9;

double bounded(double kg) {
  // NaN and infinities become 0 and the rest is clamped to ±1e9 kg, so the casts to float and
  // int16 stay defined.
  if (!std::isfinite(kg)) return 0.0;
  return std::clamp(kg, -kLimitKg, kLimitKg);
}

}  // namespace

WeightModel::WeightModel(const Options& options)
    : warmup_(options.warmup),
      sampleInterval_(std::max(options.sampleInterval, Milliseconds(1))),
      parameters_(options.parameters) {
  // A division of 0 would divide by zero in legalWeight, so it is taken as 1.
  if (parameters_.division == 0) parameters_.division = 1;
  profile_.constantKg = options.loadKg;
}

void WeightModel::powerOn(Duration now) {
  zeroPointKg_ = 0.0;
  warmupEnd_ = now + warmup_;
  // A zero warm-up means none: warmingUp_ is false from the start.
  warmingUp_ = warmup_.count() > 0;
  nextSample_ = now;
  update(now);
}

void WeightModel::setProfile(const LoadProfile& profile, Duration now) {
  profile_ = profile;
  profileStart_ = now;
  nextSample_ = now;  // the new load shows with the next measurement
}

double WeightModel::profileKg(Duration now) const {
  const auto elapsed = std::chrono::duration_cast<Milliseconds>(now - profileStart_);
  switch (profile_.shape) {
    case LoadProfile::Shape::constant:
      return profile_.constantKg;
    case LoadProfile::Shape::steps: {
      if (profile_.stepsKg.empty()) return 0.0;
      const auto period = std::max<int64_t>(profile_.stepPeriod.count(), 1);
      // With a 1000 ms period and three values, 2500 ms elapsed gives step 2, and 3500 ms wraps to
      // step 0.
      const auto step =
          static_cast<std::size_t>(elapsed.count() / period) % profile_.stepsKg.size();
      return profile_.stepsKg[step];
    }
    case LoadProfile::Shape::ramp: {
      const auto duration = profile_.rampDuration.count();
      // A non-positive duration jumps straight to the end value.
      if (duration <= 0 || elapsed.count() >= duration) return profile_.rampToKg;
      const double fraction = static_cast<double>(elapsed.count()) / static_cast<double>(duration);
      // From 0 to 100 kg over 1000 ms gives 25 kg at 250 ms.
      return profile_.rampFromKg + (profile_.rampToKg - profile_.rampFromKg) * fraction;
    }
  }
  return 0.0;
}

void WeightModel::update(Duration now) {
  // The warm-up state follows the time on every call, even when no measurement is due.
  warmingUp_ = now < warmupEnd_;
  if (now < nextSample_) return;
  double kg = bounded(profileKg(now));
  // A negative noise setting acts like its absolute value.
  const double amplitude = bounded(std::abs(profile_.noiseKg));
  if (amplitude > 0.0) {
    kg += std::uniform_real_distribution<double>(-amplitude, amplitude)(noise_);
  }
  // Bounded again because the noise can push the sum past the limit.
  grossKg_ = bounded(kg);
  nextSample_ = now + sampleInterval_;
}

float WeightModel::unroundedKg() const { return static_cast<float>(netKg()); }

int16_t WeightModel::legalWeight() const {
  // 12.6 kg with division 5 is 2.52, rounded to 3; results beyond the int16 range saturate at
  // -32768 or 32767.
  const double divisions = std::round(netKg() / parameters_.division);
  return static_cast<int16_t>(std::clamp<double>(divisions, std::numeric_limits<int16_t>::min(),
                                                 std::numeric_limits<int16_t>::max()));
}

uint8_t WeightModel::zeroIndication() const {
  // With division 5 this gives 1 for a net weight strictly between -2.5 and 2.5 kg.
  return std::abs(netKg()) < parameters_.division / 2.0 ? 1 : 0;
}

uint16_t WeightModel::weightSignature() const {
  // Serial number and adjustment counter both enter the signature along with the legal weight.
  return legal_rq730::signWeight(parameters_.serialNumber, parameters_.adjustmentCounter, legalWeight());
}

uint16_t WeightModel::zeroIndicationSignature() const {
  return legal_rq730::signZeroIndication(parameters_.serialNumber, parameters_.adjustmentCounter,
                            zeroIndication());
}

}  // namespace rq730sim
