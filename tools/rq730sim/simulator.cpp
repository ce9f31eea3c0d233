/*
 * Wires the module's services together behind the Simulator facade. onFrame and tick first run
 * begin, which moves the clock forward, performs a pending power-on and samples the weight; then a
 * frame is routed, or the timers run. Routing picks a service by CAN identifier and NMT state, and
 * NMT commands drive state changes, resets and power-on, which restart the services and drop
 * queued SDO answers. nextDeadline combines the answer queue, heartbeat and guarding deadlines
 * and, in operational, those of the transmit PDOs and the weight model. All output goes through
 * one sink, or through one that discards frames when none was given.
 */
#include "rq730sim/simulator.h"

#include <algorithm>
#include <utility>

#include "cia301/cob_id.h"
#include "cia301/emcy.h"
#include "rq730sim/simulator_impl.h"

namespace rq730sim {
namespace {

// Node ids outside the valid range become 1, and the tpdo-count fault is limited to 0..kPdos: 6
// becomes 4, -1 becomes 0.
Options normalized(Options options) {
  if (!cia301::isNodeId(options.nodeId)) options.nodeId = 1;
  options.faults.tpdoCount = std::clamp(options.faults.tpdoCount, 0, kPdos);
  return options;
}

}  // namespace

// Members start in their declaration order in Impl, so options is normalized before any service
// reads the node id. sink binds to the member nowhere when no sink is given. The transmit PDOs
// keep a reference to options.faults, and the receive PDOs get a callback that sends a PDO-length
// communication error EMCY.
Simulator::Impl::Impl(Options optionsIn, FrameSink* sinkIn)
    : options(normalized(std::move(optionsIn))),
      sink(sinkIn != nullptr ? *sinkIn : nowhere),
      weight(options),
      nmt(options.nodeId),
      heartbeat(options.nodeId),
      guarding(options.nodeId),
      emcy(options.nodeId),
      tpdos(dictionary, options.faults, options.nodeId),
      rpdos(dictionary, options.nodeId,
            [this] { send(emcy.communicationError(cia301::kEmcyPdoLength, nmt.state())); }) {
  buildDictionary();
}

void Simulator::Impl::begin(Duration when) {
  // Time never goes back: an earlier `when` keeps the last now, which is why the callers then pass
  // impl_->now and not their own time.
  now = std::max(when, now);
  // Only before the first power-on is the profile start moved to now, so a profile set while
  // unpowered begins at power-on; a reboot leaves powered true, so the profile keeps its timing.
  if (!powered) weight.restartProfile(now);
  // A reboot requested by reboot() happens here, at the next onFrame or tick.
  if (!powered || rebootPending) powerOn(now);
  // Right after powerOn this finds no measurement due, because powerOn already sampled at now;
  // otherwise it measures when the sample interval has passed.
  weight.update(now);
}

void Simulator::Impl::powerOn(Duration when) {
  powered = true;
  // Clearing the flag here means a reset-node command also completes a pending reboot.
  rebootPending = false;
  weight.powerOn(when);
  resetCommunication(when);
}

void Simulator::Impl::resetCommunication(Duration when) {
  // Entering bootUp first makes enter(preOperational) below see a real change of state, so the
  // heartbeat for the new state is sent after the boot-up frame.
  nmt.enter(NmtState::bootUp);
  emcy.reset();
  heartbeat.reset();
  guarding.reset();
  tpdos.reset();
  rpdos.reset();
  sdo.reset();
  answers.clear();
  if (!options.faults.noBootup) sink.send(nmt.bootUp());
  enter(NmtState::preOperational, when);
}

void Simulator::Impl::enter(NmtState next, Duration when) {
  // Entering the current state does nothing: no heartbeat restart and no second start of the
  // transmit PDOs.
  if (next == nmt.state()) return;
  const NmtState previous = nmt.enter(next);
  if (next == NmtState::operational) tpdos.start();
  // Stopped serves no SDO, so the transfer in progress and every delayed answer are dropped.
  if (next == NmtState::stopped) {
    sdo.reset();
    answers.clear();
  }
  // A change of state goes out at once; the heartbeat period starts again from here.
  send(heartbeat.onStateChange(previous, next, when));
}

void Simulator::Impl::route(const canbus::Frame& frame, Duration when) {
  // Extended frames are ignored; remote frames are answered only when they ask for this node's
  // error-control id.
  if (frame.extended) return;
  if (frame.remote) {
    if (frame.id == cia301::kErrorControlBase + options.nodeId) {
      sink.send(guarding.onRequest(nmt.state(), when));
    }
    return;
  }
  // NMT, SYNC and this node's SDO request are checked first; every other id goes to the receive
  // PDOs, and only in operational.
  if (frame.id == cia301::kNmt) {
    onNmt(frame, when);
  } else if (frame.id == cia301::kSync) {
    sync.onSync(frame, nmt.state(), when, sink);
  } else if (frame.id == cia301::kSdoRequestBase + options.nodeId) {
    onSdo(frame, when);
  } else if (nmt.state() == NmtState::operational) {
    rpdos.onFrame(frame);
  }
}

void Simulator::Impl::onNmt(const canbus::Frame& frame, Duration when) {
  const auto command = nmt.command(frame);
  // A frame that yields no command changes nothing.
  if (!command) return;
  // Commands with a target state just switch state; reset node is a full power-on (zero point
  // cleared, warm-up) and any other command is handled as reset communication.
  if (const auto next = NmtSlave::target(*command)) {
    enter(*next, when);
  } else if (*command == cia301::NmtCommand::resetNode) {
    powerOn(when);
  } else {
    resetCommunication(when);
  }
}

void Simulator::Impl::onSdo(const canbus::Frame& frame, Duration when) {
  // SDO is a service of pre-operational and operational only; requests are always 8 bytes.
  if (!nmt.communicating()) return;
  if (frame.length != 8 || options.faults.silentSdo) return;
  SdoData request;
  std::copy_n(frame.data.begin(), request.size(), request.begin());
  const auto answer = sdo.handle(request);
  if (!answer) return;
  canbus::Frame response;
  response.id = cia301::kSdoResponseBase + options.nodeId;
  response.length = static_cast<uint8_t>(answer->size());
  std::copy(answer->begin(), answer->end(), response.data.begin());
  // The answer always goes through the queue, which sends it at once only when there is no delay
  // and nothing older waits.
  answers.submit(response, options.faults.sdoDelay, when, sink);
}

void Simulator::Impl::runTimers(Duration when) {
  // This order (delayed answers, heartbeat, life-guard EMCY, then PDOs) is the order in which the
  // frames of one tick reach the sink.
  answers.tick(when, sink);
  send(heartbeat.tick(nmt.state(), when));
  if (guarding.lifeGuardLost(when)) {
    send(emcy.communicationError(cia301::kEmcyLifeGuard, nmt.state()));
  }
  if (nmt.state() == NmtState::operational) tpdos.tick(when, sink);
}

std::optional<Duration> Simulator::Impl::nextDeadline() const {
  // A pending power-on or reboot has to run right away, so the deadline is the current time.
  if (!powered || rebootPending) return now;
  using protocol_core::earliest;
  std::optional<Duration> next = earliest(answers.deadline(), heartbeat.deadline());
  next = earliest(next, guarding.deadline());
  if (nmt.state() == NmtState::operational) {
    next = earliest(next, tpdos.deadline(now));
    // A new measurement (or the end of the warm-up) may change what a PDO carries.
    if (tpdos.watchingValues()) next = earliest(next, weight.nextChange());
  }
  // A deadline already past is raised to now, which the caller takes as at once.
  if (next && *next < now) next = now;
  return next;
}

Simulator::Simulator(Options options, FrameSink& sink)
    : impl_(std::make_unique<Impl>(std::move(options), &sink)) {}

Simulator::Simulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options), nullptr)) {}

Simulator::~Simulator() = default;

void Simulator::onFrame(Now now, const canbus::Frame& frame) {
  // begin may keep a later time than now.steady, so the frame is handled at impl_->now.
  impl_->begin(now.steady);
  impl_->route(frame, impl_->now);
}

void Simulator::tick(Now now) {
  impl_->begin(now.steady);
  impl_->runTimers(impl_->now);
}

std::optional<Duration> Simulator::nextDeadline() const { return impl_->nextDeadline(); }

void Simulator::setLoad(double kg) {
  LoadProfile profile;
  profile.constantKg = kg;
  // The shape falls back to constant and the profile restarts at the last time, while the noise
  // amplitude stays.
  profile.noiseKg = impl_->weight.profile().noiseKg;
  setProfile(profile);
}

void Simulator::setProfile(const LoadProfile& profile) {
  impl_->weight.setProfile(profile, impl_->now);
}

void Simulator::setNoise(double amplitudeKg) { impl_->weight.setNoise(amplitudeKg); }

const LoadProfile& Simulator::profile() const { return impl_->weight.profile(); }

bool Simulator::emcy(uint16_t code, uint8_t errorRegister) {
  // Before the first power-on no EMCY goes out; after it the producer returns no frame when the
  // state forbids one.
  if (!impl_->powered) return false;
  const auto frame = impl_->emcy.emit(code, errorRegister, impl_->nmt.state());
  impl_->send(frame);
  return frame.has_value();
}

// Only marks the reboot; until the next onFrame or tick, nextDeadline reports now.
void Simulator::reboot() { impl_->rebootPending = true; }

// A live reference: the SDO delay is read on each answer and the transmit PDOs hold these faults,
// so a change takes effect at once.
Faults& Simulator::faults() { return impl_->options.faults; }
const Options& Simulator::options() const { return impl_->options; }
const ObjectDictionary& Simulator::dictionary() const { return impl_->dictionary; }
NmtState Simulator::nmtState() const { return impl_->nmt.state(); }
bool Simulator::warmingUp() const { return impl_->weight.warmingUp(); }
double Simulator::grossKg() const { return impl_->weight.grossKg(); }
double Simulator::zeroPointKg() const { return impl_->weight.zeroPointKg(); }
double Simulator::netKg() const { return impl_->weight.netKg(); }
int16_t Simulator::legalWeight() const { return impl_->weight.legalWeight(); }
uint8_t Simulator::zeroIndication() const { return impl_->weight.zeroIndication(); }

}  // namespace rq730sim
