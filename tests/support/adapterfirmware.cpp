// SimulatedAdapter, continued: the firmware's side of the USB traffic. Control requests are
// answered (or refused with a stall) as gs_usb firmware does; frames from the host are recorded,
// echoed and put on the wired bus; frames for the host wait in the adapter until an IN transfer
// takes them.

#include "simulatedadapter.h"

#include "simulatedcanbus.h"
#include "simusb.h"
#include "simwire.h"

#include <algorithm>
#include <cstring>

using namespace simwire;
using sim::usb;

// ---- Control requests --------------------------------------------------------------------

std::optional<RequestFault> SimulatedAdapter::takeFaultLocked(std::optional<RequestFault> &slot)
{
    if (!slot)
        return std::nullopt;
    RequestFault fault = *slot;
    if (slot->times > 0 && --slot->times == 0)
        slot.reset();
    return fault;
}

bool SimulatedAdapter::timingValidLocked(const SimTiming &t, const SimTimingLimits &l) const
{
    const std::uint64_t tseg1 = std::uint64_t(t.propSeg) + t.phaseSeg1;
    return tseg1 >= l.tseg1Min && tseg1 <= l.tseg1Max && t.phaseSeg2 >= l.tseg2Min
        && t.phaseSeg2 <= l.tseg2Max && t.sjw >= 1 && t.sjw <= l.sjwMax && t.brp >= l.brpMin
        && t.brp <= l.brpMax;
}

SimulatedAdapter::ControlOutcome SimulatedAdapter::controlLocked(
    const libusb_control_setup &setup, unsigned char *data)
{
    ++traffic;
    ControlRecord record;
    record.requestType = setup.bmRequestType;
    record.request = setup.bRequest;
    record.value = setup.wValue;
    record.index = setup.wIndex;
    record.length = setup.wLength;
    const bool toHostDirection = setup.bmRequestType & 0x80;
    if (!toHostDirection)
        record.data.assign(data, data + setup.wLength);

    ControlOutcome outcome;
    const auto finish = [&](int result) {
        record.result = result;
        requests.push_back(std::move(record));
        return outcome;
    };
    const auto stall = [&]() {
        outcome.status = LIBUSB_TRANSFER_STALL;
        return finish(LIBUSB_ERROR_PIPE);
    };

    const std::optional<RequestFault> fault = takeFaultLocked(requestFaults[setup.bRequest]);
    if (fault) {
        switch (fault->kind) {
        case RequestFault::Stall:
            return stall();
        case RequestFault::Error:
            outcome.status = LIBUSB_TRANSFER_ERROR;
            return finish(LIBUSB_ERROR_IO);
        case RequestFault::Timeout:
            outcome.park = true;
            return finish(LIBUSB_ERROR_TIMEOUT);
        case RequestFault::Vanish:
            outcome.vanish = true;
            outcome.status = LIBUSB_TRANSFER_NO_DEVICE;
            finish(LIBUSB_ERROR_NO_DEVICE);
            unplugLocked();
            return outcome;
        case RequestFault::Short:
            if (!toHostDirection) {
                // The adapter took part of the record and ignores the incomplete request.
                outcome.actual = std::min<int>(fault->shortLength, setup.wLength);
                return finish(outcome.actual);
            }
            break;
        }
    }

    // The device's USB stack takes every vendor request addressed to the device or to the
    // interface, whatever wIndex says.
    const std::uint8_t type = setup.bmRequestType & 0x60;
    const std::uint8_t recipient = setup.bmRequestType & 0x1F;
    if (!cfg.gsUsbFirmware || type != 0x40 || recipient > 1)
        return stall();

    std::uint8_t answer[72] = {};
    int answerLength = -1; // -1: a request that sends data
    Channel *channel = channelLocked(setup.wValue);
    // The direction must match and wLength must hold the whole record.
    const auto needs = [&](bool in, int length) {
        return toHostDirection == in && setup.wLength >= length;
    };

    switch (setup.bRequest) {
    case 0: // host format
        if (!needs(false, 4))
            return stall();
        hostFormatValue = get32(data);
        break;
    case 1: // bit timing
    case 10: { // data bit timing
        const bool dataPhase = setup.bRequest == 10;
        if (!needs(false, 20) || !channel || (dataPhase && !(cfg.features & kModeFd)))
            return stall(); // the data-phase request does not exist on a classic-only board
        SimTiming timing { get32(data), get32(data + 4), get32(data + 8), get32(data + 12),
            get32(data + 16) };
        if (!timingValidLocked(timing, dataPhase ? cfg.data : cfg.nominal)) {
            if (cfg.validateTimings)
                return stall();
            break; // ignored: the previous timing stays, and the answer is "success"
        }
        const std::uint32_t tseg1 = timing.propSeg + timing.phaseSeg1;
        if (cfg.tseg1Bits > 0 && tseg1 >= (1u << cfg.tseg1Bits)) {
            // Kept in a field of tseg1Bits bits: the high bits are lost.
            timing.propSeg = 0;
            timing.phaseSeg1 = tseg1 & ((1u << cfg.tseg1Bits) - 1);
        }
        (dataPhase ? channel->dataTiming : channel->timing) = timing;
        break;
    }
    case 2: { // mode
        if (!needs(false, 8) || !channel)
            return stall();
        const std::uint32_t mode = get32(data);
        const std::uint32_t flags = get32(data + 4);
        if (mode == 1) {
            if (cfg.strictModeFlags && ((flags & ~kModeFlagsKnown) || (flags & ~cfg.features)))
                return stall();
            // A start never empties the queues: frames an earlier session left there go out
            // as soon as something acknowledges them.
            freshChannelLocked(*channel);
            channel->started = true;
            // Flags the firmware does not offer are ignored; the rest become the channel's
            // active features.
            channel->flags = flags & cfg.features;
            pumpTransmitLocked(std::uint8_t(setup.wValue));
        } else if (mode == 0) {
            freshChannelLocked(*channel);
            // Current firmware empties the channel's queues on reset; older firmware keeps
            // them for the next start.
            if (!cfg.olderFirmware)
                clearChannelQueuesLocked(std::uint8_t(setup.wValue));
        } else {
            break; // unknown modes are ignored
        }
        if (channel->bus)
            channel->bus->nodeChangedLocked();
        break;
    }
    case 4: // bit-timing constants, plain form
        if (!needs(true, 40) || !channel)
            return stall();
        putConstants(answer, cfg.features, cfg.clockHz, cfg.nominal);
        answerLength = 40;
        break;
    case 11: // bit-timing constants, extended form
        if (!needs(true, 72) || !channel || !cfg.extendedConstants || !(cfg.features & kModeFd))
            return stall();
        putConstants(answer, cfg.features, cfg.clockHz, cfg.nominal);
        put32(answer + 40, cfg.data.tseg1Min);
        put32(answer + 44, cfg.data.tseg1Max);
        put32(answer + 48, cfg.data.tseg2Min);
        put32(answer + 52, cfg.data.tseg2Max);
        put32(answer + 56, cfg.data.sjwMax);
        put32(answer + 60, cfg.data.brpMin);
        put32(answer + 64, cfg.data.brpMax);
        put32(answer + 68, cfg.data.brpInc);
        answerLength = 72;
        break;
    case 5: // device configuration
        if (!needs(true, 12))
            return stall();
        answer[3] = cfg.reportedHighestChannel.value_or(std::uint8_t(channels.size() - 1));
        put32(answer + 4, cfg.softwareVersion);
        put32(answer + 8, cfg.hardwareVersion);
        answerLength = 12;
        break;
    case 6: { // time stamp, latched at the last USB start-of-frame (every millisecond)
        if (!needs(true, 4))
            return stall();
        const std::uint32_t now = counterLocked();
        put32(answer, counterFrozen ? now : now - (now - counterBase) % 1000);
        answerLength = 4;
        break;
    }
    case 12: // set termination
        if (!needs(false, 4) || !channel || !(cfg.features & kFeatureTermination))
            return stall();
        channel->termination = get32(data) != 0;
        break;
    case 13: // get termination
        if (!needs(true, 4) || !channel || !(cfg.features & kFeatureTermination))
            return stall();
        put32(answer, channel->termination ? 1 : 0);
        answerLength = 4;
        break;
    case 7: // identify: blinks the LEDs
        if (!needs(false, 4) || !(cfg.features & simfeature::kIdentify))
            return stall();
        break;
    case 14: { // get state: state, receive and transmit error counters
        if (!needs(true, 12) || !channel || !(cfg.features & simfeature::kGetState))
            return stall();
        const std::uint32_t state = !channel->started ? 4 // stopped
            : channel->busOff                         ? 3 // bus off
            : channel->passiveReported                ? 2 // error passive
                                                      : 0; // error active
        put32(answer, state);
        put32(answer + 4, 0);
        put32(answer + 8, channel->passiveReported ? 128 : 0);
        answerLength = 12;
        break;
    }
    case 3: // bus-error mode
    case 8: // get user id
    case 9: // set user id
    default:
        return stall();
    }

    if (answerLength < 0) {
        outcome.actual = setup.wLength;
    } else {
        outcome.actual = std::min<int>(answerLength, setup.wLength);
        if (fault && fault->kind == RequestFault::Short)
            outcome.actual = std::min(outcome.actual, fault->shortLength);
        std::memcpy(data, answer, std::size_t(outcome.actual));
        record.data.assign(answer, answer + outcome.actual);
    }
    return finish(outcome.actual);
}

// ---- Bulk traffic ------------------------------------------------------------------------

SimulatedAdapter::ControlOutcome SimulatedAdapter::bulkOutLocked(
    std::uint8_t endpoint, const unsigned char *data, int length)
{
    ++traffic;
    ControlOutcome outcome;
    outcome.actual = length;
    if (endpoint != kEndpointOut || !cfg.gsUsbFirmware)
        return outcome; // a LIN or foreign endpoint swallows what it gets

    const std::optional<RequestFault> fault = takeFaultLocked(sendFault);
    if (fault) {
        switch (fault->kind) {
        case RequestFault::Stall:
            outcome.status = LIBUSB_TRANSFER_STALL;
            outcome.actual = 0;
            return outcome;
        case RequestFault::Error:
            outcome.status = LIBUSB_TRANSFER_ERROR;
            outcome.actual = 0;
            return outcome;
        case RequestFault::Timeout:
            outcome.park = true;
            return outcome;
        case RequestFault::Vanish:
            outcome.vanish = true;
            outcome.status = LIBUSB_TRANSFER_NO_DEVICE;
            unplugLocked();
            return outcome;
        case RequestFault::Short:
            outcome.actual = std::min(length, fault->shortLength);
            return outcome;
        }
    }

    if (outBusy || !waitingOut.empty() || !roomForOutLocked(data, length)) {
        outcome.wait = true; // the endpoint NAKs: the host's transfer waits
        return outcome;
    }
    acceptOutLocked(data, length);
    return outcome;
}

// The controller switched off (or on again): its run-time state goes, its configuration
// (bit timings, termination) and its wiring stay.
void SimulatedAdapter::freshChannelLocked(Channel &channel)
{
    Channel fresh;
    fresh.timing = channel.timing;
    fresh.dataTiming = channel.dataTiming;
    fresh.termination = channel.termination;
    fresh.bus = channel.bus;
    channel = fresh;
}

bool SimulatedAdapter::roomForOutLocked(const unsigned char *data, int length) const
{
    if (length < 12)
        return true;
    const Channel *channel = channelLocked(data[9]);
    return !channel || !channel->started || bufferFreeLocked(data[9]);
}

void SimulatedAdapter::acceptOutLocked(const unsigned char *data, int length)
{
    sent.push_back(SentFrame { kEndpointOut, std::vector<std::uint8_t>(data, data + length) });
    if (length < kClassicFrameSize)
        return; // too short for a frame: dropped
    const bool fdFlag = data[10] & kFlagFd;
    if (fdFlag && length < kFdFrameSize)
        return; // an FD frame needs all 64 data bytes: dropped without a word
    const std::uint8_t channelIndex = data[9];
    Channel *channel = channelLocked(channelIndex);
    if (!channel || !channel->started)
        return;
    // The FD flag counts only on an FD controller running in FD mode; elsewhere the frame
    // goes out as a classic frame with whatever DLC code it carries.
    const bool fd = fdFlag && (cfg.features & kModeFd) && (channel->flags & kModeFd);
    InFrame frame;
    frame.bytes.fill(0);
    std::memcpy(frame.bytes.data(), data, std::size_t(fd ? kFdFrameSize : kClassicFrameSize));
    frame.bytes[10] &= std::uint8_t(fd ? ~kFlagOverflow : ~(kFlagOverflow | kFlagFd | kFlagBrs));
    frame.length = std::uint16_t(fd ? kFdFrameSize : kClassicFrameSize);
    frame.channel = channelIndex;
    sendQueue[channelIndex].push_back(frame);
    pumpTransmitLocked(channelIndex);
}

bool SimulatedAdapter::canLeaveLocked(std::uint8_t channelIndex) const
{
    const Channel *channel = channelLocked(channelIndex);
    if (!channel || !channel->started || channel->busOff || (channel->flags & kModeListenOnly))
        return false;
    return channel->bus ? channel->bus->acknowledgedLocked(this, channelIndex)
                        : cfg.benchAcknowledges;
}

bool SimulatedAdapter::acknowledgesLocked(std::uint8_t channelIndex) const
{
    const Channel *channel = channelLocked(channelIndex);
    return channel && channel->started && !channel->busOff
        && !(channel->flags & kModeListenOnly);
}

void SimulatedAdapter::busChangedLocked(std::uint8_t channel)
{
    pumpTransmitLocked(channel);
}

void SimulatedAdapter::putOnBusLocked(std::uint8_t channelIndex, const InFrame &out)
{
    Channel *channel = channelLocked(channelIndex);
    if (!channel || !channel->bus)
        return;
    const std::uint8_t *data = out.bytes.data();
    SimCanFrame frame;
    const std::uint32_t word = get32(data + 4);
    frame.id = word & 0x1FFFFFFF;
    frame.extended = word & kExtendedFlag;
    frame.remote = word & kRemoteFlag;
    frame.fd = data[10] & kFlagFd;
    frame.brs = data[10] & kFlagBrs;
    const std::uint8_t dlc = data[8] & 0x0F;
    frame.length = frame.fd ? kLengths[dlc] : std::min<std::uint8_t>(kLengths[dlc], 8);
    if (!frame.fd)
        frame.dlc = dlc;
    std::memcpy(frame.data.data(), data + 12, frame.length);
    channel->bus->deliverLocked(this, channelIndex, frame);
}

void SimulatedAdapter::pumpTransmitLocked(std::uint8_t channelIndex)
{
    // Handing an echo to the host can free a buffer and take a waiting frame from the host,
    // which pumps again: that nested pump only asks for another round, so frames leave in the
    // order they were queued.
    if (pumping) {
        pumpAgain = true;
        return;
    }
    pumping = true;
    do {
        pumpAgain = false;
        for (std::size_t c = 0; c < channels.size(); ++c)
            pumpChannelLocked(std::uint8_t(c));
    } while (pumpAgain);
    pumping = false;
    (void)channelIndex;
    serviceWaitingOutLocked();
}

void SimulatedAdapter::pumpChannelLocked(std::uint8_t channelIndex)
{
    Channel *channel = channelLocked(channelIndex);
    if (!channel || !channel->started)
        return;
    const bool leaves = canLeaveLocked(channelIndex);
    if (leaves) {
        while (!mailbox[channelIndex].empty()) {
            const InFrame frame = mailbox[channelIndex].front();
            mailbox[channelIndex].pop_front();
            putOnBusLocked(channelIndex, frame);
        }
    }
    while (!sendQueue[channelIndex].empty() && mailbox[channelIndex].size() < cfg.mailboxes) {
        const InFrame frame = sendQueue[channelIndex].front();
        sendQueue[channelIndex].pop_front();
        // The controller took the frame: its buffer goes back to the host as the echo, before
        // the frame is on the bus.
        if (cfg.echo) {
            InFrame echo = frame;
            const int size = hostFrameSize(frame.bytes[10] & kFlagFd, channel->flags);
            if (channel->flags & kModeHwTimestamp)
                put32(echo.bytes.data() + size - 4, counterLocked());
            echo.length = std::uint16_t(size);
            queueToHostLocked(channelIndex, echo);
        }
        if (leaves) {
            putOnBusLocked(channelIndex, frame);
        } else {
            mailbox[channelIndex].push_back(frame);
            noteUnacknowledgedLocked(channelIndex);
        }
    }
}

// Nothing acknowledges: the transmit error counter climbs by 8 per attempt to error passive
// (128), where a missing acknowledge no longer raises it.
void SimulatedAdapter::noteUnacknowledgedLocked(std::uint8_t channelIndex)
{
    Channel *channel = channelLocked(channelIndex);
    if (!channel || channel->passiveReported || channel->busOff
        || (channel->flags & kModeListenOnly))
        return;
    channel->passiveReported = true;
    // The last error is a missing acknowledge. Older firmware reports it as a bus error
    // whatever the host asked for; current firmware only with bus-error reporting on.
    if (cfg.olderFirmware || (channel->flags & kModeBusErrorReporting)) {
        SimErrorReport noAck;
        noAck.errorClass = 0x20 | 0x08 | 0x80 | 0x200;
        noAck.data[6] = 8;
        injectErrorLocked(channelIndex, noAck);
    }
    // Current firmware's state reports carry the missing acknowledge too; older firmware sets
    // the warning bit again in the passive report.
    const std::uint32_t noAckClasses = cfg.olderFirmware ? 0 : (0x20 | 0x08 | 0x80);
    SimErrorReport warning = SimErrorReport::controller(0x08, 96, 0);
    warning.errorClass |= 0x200 | noAckClasses;
    injectErrorLocked(channelIndex, warning);
    SimErrorReport passive
        = SimErrorReport::controller(cfg.olderFirmware ? 0x08 | 0x20 : 0x20, 128, 0);
    passive.errorClass |= 0x200 | noAckClasses;
    injectErrorLocked(channelIndex, passive);
}

void SimulatedAdapter::waitOutLocked(libusb_transfer *transfer)
{
    sim::stateOf(transfer)->adapter = this;
    waitingOut.push_back(transfer);
}

void SimulatedAdapter::serviceWaitingOutLocked()
{
    if (servicingOut)
        return;
    servicingOut = true;
    while (!waitingOut.empty() && plugged && !outBusy) {
        libusb_transfer *transfer = waitingOut.front();
        if (!roomForOutLocked(transfer->buffer, transfer->length))
            break;
        waitingOut.pop_front();
        acceptOutLocked(transfer->buffer, transfer->length);
        sim::completeLocked(transfer, LIBUSB_TRANSFER_COMPLETED, transfer->length);
    }
    servicingOut = false;
}

void SimulatedAdapter::deliverLocked(libusb_transfer *transfer, const InFrame &frame)
{
    const int copied = std::min<int>(frame.length, transfer->length);
    std::memcpy(transfer->buffer, frame.bytes.data(), std::size_t(copied));
    ++handedToHost;
    lastSizeToHost = frame.length;
    sim::completeLocked(transfer,
        frame.length > transfer->length ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED,
        copied);
    if (frame.channel >= 0) {
        // Its buffer is free again: a waiting send may be taken now.
        if (roomWaiters)
            streamRoom.notify_all();
        serviceWaitingOutLocked();
    }
}

void SimulatedAdapter::enqueueLocked(const InFrame &frame, int channel)
{
    if (!plugged)
        return;
    if (!pendingIn.empty()) {
        libusb_transfer *transfer = pendingIn.front();
        pendingIn.pop_front();
        deliverLocked(transfer, frame);
        return;
    }
    (void)channel;
    toHost.push_back(frame);
}

void SimulatedAdapter::submitInLocked(libusb_transfer *transfer)
{
    ++traffic;
    if (transfer->endpoint != kEndpointIn || !cfg.gsUsbFirmware) {
        parkLocked(transfer); // a LIN endpoint never has anything for us
        return;
    }
    if (!inErrors.empty()) {
        const libusb_transfer_status status = inErrors.front();
        inErrors.pop_front();
        sim::completeLocked(transfer, status, 0);
        return;
    }
    if (!toHost.empty()) {
        const InFrame frame = toHost.front();
        toHost.pop_front();
        deliverLocked(transfer, frame);
        if (roomWaiters)
            streamRoom.notify_all();
        return;
    }
    sim::stateOf(transfer)->adapter = this;
    pendingIn.push_back(transfer);
}

void SimulatedAdapter::parkLocked(libusb_transfer *transfer)
{
    sim::stateOf(transfer)->adapter = this;
    parked.push_back(transfer);
}

bool SimulatedAdapter::withdrawLocked(libusb_transfer *transfer)
{
    auto in = std::find(pendingIn.begin(), pendingIn.end(), transfer);
    if (in != pendingIn.end()) {
        pendingIn.erase(in);
        return true;
    }
    auto p = std::find(parked.begin(), parked.end(), transfer);
    if (p != parked.end()) {
        parked.erase(p);
        return true;
    }
    auto w = std::find(waitingOut.begin(), waitingOut.end(), transfer);
    if (w != waitingOut.end()) {
        // An abandoned transfer was never taken (no packet of it), so nothing is cut.
        waitingOut.erase(w);
        return true;
    }
    return false;
}

void SimulatedAdapter::withdrawHandleLocked(
    libusb_device_handle *handle, std::vector<libusb_transfer *> &out)
{
    const auto ofHandle = [handle](libusb_transfer *t) { return t->dev_handle == handle; };
    std::copy_if(pendingIn.begin(), pendingIn.end(), std::back_inserter(out), ofHandle);
    pendingIn.erase(std::remove_if(pendingIn.begin(), pendingIn.end(), ofHandle), pendingIn.end());
    std::copy_if(parked.begin(), parked.end(), std::back_inserter(out), ofHandle);
    parked.erase(std::remove_if(parked.begin(), parked.end(), ofHandle), parked.end());
    std::copy_if(waitingOut.begin(), waitingOut.end(), std::back_inserter(out), ofHandle);
    waitingOut.erase(
        std::remove_if(waitingOut.begin(), waitingOut.end(), ofHandle), waitingOut.end());
}
