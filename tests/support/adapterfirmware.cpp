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
    if (!cfg.validateTimings)
        return true;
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

    // Vendor requests to interface 0 only: 0x41 (to the device) and 0xC1 (to the host).
    if (!cfg.gsUsbFirmware || (setup.bmRequestType & 0x7F) != 0x41 || setup.wIndex != 0)
        return stall();

    std::uint8_t answer[72] = {};
    int answerLength = -1; // -1: a request that sends data
    Channel *channel = channelLocked(setup.wValue);
    const auto needs = [&](bool in, int length) {
        return toHostDirection == in && (in || setup.wLength >= length);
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
            return stall();
        SimTiming timing { get32(data), get32(data + 4), get32(data + 8), get32(data + 12),
            get32(data + 16) };
        if (!timingValidLocked(timing, dataPhase ? cfg.data : cfg.nominal))
            return stall();
        (dataPhase ? channel->dataTiming : channel->timing) = timing;
        break;
    }
    case 2: { // mode
        if (!needs(false, 8) || !channel)
            return stall();
        const std::uint32_t mode = get32(data);
        const std::uint32_t flags = get32(data + 4);
        if (mode == 1) {
            if ((flags & ~kModeFlagsKnown) || (flags & ~cfg.features))
                return stall();
            channel->started = true;
            channel->flags = flags;
            channel->lostFrames = false;
        } else if (mode == 0) {
            channel->started = false;
            channel->flags = 0;
        } else {
            return stall();
        }
        break;
    }
    case 4: // bit-timing constants, plain form
        if (!needs(true, 0) || !channel)
            return stall();
        putConstants(answer, cfg.features, cfg.clockHz, cfg.nominal);
        answerLength = 40;
        break;
    case 11: // bit-timing constants, extended form
        if (!needs(true, 0) || !channel || !cfg.extendedConstants)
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
        if (!needs(true, 0))
            return stall();
        answer[3] = cfg.reportedHighestChannel.value_or(std::uint8_t(channels.size() - 1));
        put32(answer + 4, cfg.softwareVersion);
        put32(answer + 8, cfg.hardwareVersion);
        answerLength = 12;
        break;
    case 6: // time stamp
        if (!needs(true, 0))
            return stall();
        put32(answer, counterLocked());
        answerLength = 4;
        break;
    case 12: // set termination
        if (!needs(false, 4) || !channel || !(cfg.features & kFeatureTermination))
            return stall();
        channel->termination = get32(data) != 0;
        break;
    case 13: // get termination
        if (!needs(true, 0) || !channel || !(cfg.features & kFeatureTermination))
            return stall();
        put32(answer, channel->termination ? 1 : 0);
        answerLength = 4;
        break;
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

    sent.push_back(SentFrame { endpoint, std::vector<std::uint8_t>(data, data + length) });
    if (length < 12)
        return outcome;
    const std::uint8_t channelIndex = data[9];
    Channel *channel = channelLocked(channelIndex);
    if (!channel || !channel->started || (channel->flags & kModeListenOnly))
        return outcome; // nothing goes on the bus

    const int size = hostFrameSize(channel->flags);
    if (cfg.echo) {
        InFrame echo;
        echo.bytes.fill(0);
        std::memcpy(echo.bytes.data(), data, std::size_t(std::min(length, size)));
        echo.bytes[10] &= std::uint8_t(~0x01);
        if (channel->flags & kModeHwTimestamp)
            put32(echo.bytes.data() + size - 4, counterLocked());
        echo.length = std::uint16_t(size);
        enqueueLocked(echo, channelIndex);
    }
    if (channel->bus) {
        SimCanFrame frame;
        const std::uint32_t word = get32(data + 4);
        frame.id = word & 0x1FFFFFFF;
        frame.extended = word & kExtendedFlag;
        frame.remote = word & kRemoteFlag;
        frame.fd = data[10] & 0x02;
        frame.brs = data[10] & 0x04;
        frame.length = kLengths[std::min<int>(data[8], 15)];
        const int available = std::min(length - 12, (channel->flags & kModeFd) ? 64 : 8);
        const int copied = std::min<int>(frame.length, std::max(available, 0));
        std::memcpy(frame.data.data(), data + 12, std::size_t(copied));
        channel->bus->deliverLocked(this, channelIndex, frame);
    }
    return outcome;
}

void SimulatedAdapter::deliverLocked(libusb_transfer *transfer, const InFrame &frame)
{
    const int copied = std::min<int>(frame.length, transfer->length);
    std::memcpy(transfer->buffer, frame.bytes.data(), std::size_t(copied));
    ++handedToHost;
    sim::completeLocked(transfer,
        frame.length > transfer->length ? LIBUSB_TRANSFER_OVERFLOW : LIBUSB_TRANSFER_COMPLETED,
        copied);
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
    if (cfg.inQueueCapacity && toHost.size() >= cfg.inQueueCapacity) {
        ++lostInAdapter;
        if (Channel *c = channel >= 0 ? channelLocked(std::uint16_t(channel)) : nullptr)
            c->lostFrames = true;
        return;
    }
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
}
