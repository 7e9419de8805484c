// SimulatedAdapter: presence on the USB, the state a test reads back, frames put on its bus,
// the generator thread, records and faults. The firmware's answers to USB traffic are in
// adapterfirmware.cpp.

#include "simulatedadapter.h"

#include "simulatedcanbus.h"
#include "simusb.h"
#include "simwire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

using namespace simwire;
using sim::Clock;
using sim::usb;

namespace {

// In the as-fast-as-possible stream mode with an unlimited pool, the generator stops adding frames
// once this many are queued to the host.
constexpr std::size_t kStreamHighWater = 256;
// Frames the generator puts on the bus per pass while holding the lock; it is also the most it
// will catch up in one pass when running late.
constexpr std::size_t kStreamBatch = 64;

// Truncated to 32 bits, so the value wraps about every 71.6 minutes; tests compare it with the
// stamp written by stampInjectionTime.
std::uint32_t steadyMicros()
{
    using namespace std::chrono;
    return std::uint32_t(duration_cast<microseconds>(Clock::now().time_since_epoch()).count());
}

} // namespace

// The adapter must be owned by a shared_ptr, because plug and deviceForLocked call
// shared_from_this.
std::shared_ptr<SimulatedAdapter> SimulatedAdapter::create(SimulatedAdapterConfig config)
{
    return std::shared_ptr<SimulatedAdapter>(new SimulatedAdapter(std::move(config)));
}

// The channel count is clamped: 0 gives one channel and 12 gives eight. The send queues and
// mailboxes are sized from the clamped count, not from cfg.channelCount.
SimulatedAdapter::SimulatedAdapter(SimulatedAdapterConfig config)
    : cfg(std::move(config))
    , claims(cfg.interfaces.size(), nullptr)
    , channels(std::clamp<std::size_t>(cfg.channelCount, 1, 8))
    , counterEpoch(Clock::now())
    , sendQueue(channels.size())
    , mailbox(channels.size())
{ }

// The stream is stopped first because its thread takes usb().lock. timerStop is set under the lock
// so that runTimers, which waits on that lock, cannot miss the wake. Both joins happen outside the
// lock, or the threads could never finish.
SimulatedAdapter::~SimulatedAdapter()
{
    stopStream();
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        timerStop = true;
        timerWake.notify_all();
    }
    if (timerThread.joinable())
        timerThread.join();
    std::lock_guard<std::mutex> locker(usb().lock);
    // Wired buses are told to drop this adapter so they keep no pointer to it once it is
    // destroyed.
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (channels[c].bus)
            channels[c].bus->forgetLocked(this, std::uint8_t(c));
    }
}

// ---- USB presence ------------------------------------------------------------------------

void SimulatedAdapter::plug(std::uint8_t busNumber, std::uint8_t deviceAddress)
{
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        // Plugging an adapter that is already plugged does nothing and keeps its address.
        if (plugged)
            return;
        auto &host = usb();
        // Address 0 takes the host's next address, which wraps from 127 to 2: an adapter plugged
        // while nextAddress is 127 gets 127 and leaves 2 for the next device.
        if (deviceAddress == 0) {
            deviceAddress = host.nextAddress;
            host.nextAddress = std::uint8_t(host.nextAddress >= 127 ? 2 : host.nextAddress + 1);
        }
        // The new session number is stamped into each libusb_device made from now on, which tells
        // them apart from devices of an earlier plug.
        ++session;
        plugged = true;
        bus = busNumber;
        address = deviceAddress;
        // Devices of an earlier plug-in stay with whoever holds them; this one is new.
        for (libusb_device *device : devices)
            host.graveyard.push_back(device);
        devices.clear();
        // A plug acts as a power cycle: channel state, queues, the host format and the claims
        // start over, and the kernel binding follows the config.
        resetChannelsLocked();
        hostFormatValue.reset();
        kernelBound = cfg.kernelDriverBound;
        std::fill(claims.begin(), claims.end(), nullptr);
        toHost.clear();
        inErrors.clear();
        host.plugged.push_back(shared_from_this());
    }
    // Called only after the lock is released.
    sim::drainGraveyard();
}

void SimulatedAdapter::unplug()
{
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        // stopStream runs only after the lock is released, because it joins a thread that needs
        // the lock.
        unplugLocked();
    }
    stopStream();
    sim::drainGraveyard();
}

void SimulatedAdapter::unplugLocked()
{
    if (!plugged)
        return;
    auto &host = usb();
    plugged = false;
    // Every IN transfer still held, whether pending, parked or waiting on the OUT side, completes
    // with LIBUSB_TRANSFER_NO_DEVICE, so the host sees the device disappear.
    for (libusb_transfer *transfer : pendingIn)
        sim::completeLocked(transfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
    pendingIn.clear();
    for (libusb_transfer *transfer : parked)
        sim::completeLocked(transfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
    parked.clear();
    for (libusb_transfer *transfer : waitingOut)
        sim::completeLocked(transfer, LIBUSB_TRANSFER_NO_DEVICE, 0);
    waitingOut.clear();
    toHost.clear();
    inErrors.clear();
    resetChannelsLocked();
    std::fill(claims.begin(), claims.end(), nullptr);
    kernelBound = false;
    for (libusb_device *device : devices)
        host.graveyard.push_back(device);
    devices.clear();
    // The host's reference is moved to departed rather than dropped here, so the adapter is not
    // destroyed while the lock is held.
    auto self = std::find_if(host.plugged.begin(), host.plugged.end(),
        [this](const auto &a) { return a.get() == this; });
    if (self != host.plugged.end()) {
        host.departed.push_back(std::move(*self));
        host.plugged.erase(self);
    }
    // Wakes a generator that is waiting for room, so it sees !plugged and ends.
    streamRoom.notify_all();
    sim::notifyProgressLocked();
}

bool SimulatedAdapter::isPlugged() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return plugged;
}

std::uint8_t SimulatedAdapter::busNumber() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return bus;
}

std::uint8_t SimulatedAdapter::deviceAddress() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return address;
}

std::string SimulatedAdapter::path() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return std::to_string(bus) + ":" + std::to_string(address);
}

void SimulatedAdapter::setHolder(Holder value)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    holder = value;
}

bool SimulatedAdapter::kernelDriverBound() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return kernelBound;
}

int SimulatedAdapter::kernelDriverDetaches() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return detaches;
}

int SimulatedAdapter::kernelDriverAttaches() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return attaches;
}

bool SimulatedAdapter::interfaceClaimed(int number) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return number >= 0 && std::size_t(number) < claims.size() && claims[std::size_t(number)];
}

int SimulatedAdapter::openHandles() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return handles;
}

libusb_device *SimulatedAdapter::deviceForLocked(libusb_context *context)
{
    // One libusb_device per context: a second lookup from the same context returns the same
    // object.
    for (libusb_device *device : devices) {
        if (device->context == context)
            return device;
    }
    auto *device = new libusb_device;
    device->context = context;
    device->adapter = shared_from_this();
    device->session = session;
    device->bus = bus;
    device->address = address;
    // The adapter holds this pointer until the next plug, an unplug or dropContextLocked hands it
    // on.
    devices.push_back(device); // the adapter's own reference
    return device;
}

void SimulatedAdapter::dropContextLocked(
    libusb_context *context, std::vector<libusb_device *> &unref)
{
    // stable_partition keeps the other contexts' devices in their order. The removed ones go into
    // unref for the caller to release, rather than being freed here.
    auto gone = std::stable_partition(devices.begin(), devices.end(),
        [context](libusb_device *d) { return d->context != context; });
    unref.insert(unref.end(), gone, devices.end());
    devices.erase(gone, devices.end());
}

bool SimulatedAdapter::holdsEndpointLocked(std::uint8_t endpoint) const
{
    for (const SimUsbInterface &interface : cfg.interfaces) {
        if (std::find(interface.endpoints.begin(), interface.endpoints.end(), endpoint)
            != interface.endpoints.end())
            return true;
    }
    return false;
}

void SimulatedAdapter::kernelDetachLocked()
{
    kernelBound = false;
    ++detaches;
}

void SimulatedAdapter::kernelAttachLocked()
{
    kernelBound = true;
    ++attaches;
}

libusb_device_handle *SimulatedAdapter::claimedByLocked(int number) const
{
    // Numbers outside the configured interfaces read as unclaimed, and setClaimLocked ignores
    // them.
    return number >= 0 && std::size_t(number) < claims.size() ? claims[std::size_t(number)]
                                                              : nullptr;
}

void SimulatedAdapter::setClaimLocked(int number, libusb_device_handle *handle)
{
    if (number >= 0 && std::size_t(number) < claims.size())
        claims[std::size_t(number)] = handle;
}

// ---- Firmware state ----------------------------------------------------------------------

std::uint32_t SimulatedAdapter::counterLocked() const
{
    // While frozen, the counter holds at counterBase. Otherwise it is counterBase plus the
    // microseconds since counterEpoch, wrapping at 32 bits: a base of 0xFFFFFF00 read 0x200 µs
    // later gives 0x100.
    if (counterFrozen)
        return counterBase;
    using namespace std::chrono;
    const auto elapsed = duration_cast<microseconds>(Clock::now() - counterEpoch).count();
    return std::uint32_t(counterBase + std::uint64_t(elapsed));
}

std::uint32_t SimulatedAdapter::timestampCounter() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return counterLocked();
}

void SimulatedAdapter::setTimestampCounter(std::uint32_t value)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    counterBase = value;
    // The epoch is reset together with the base, so counting resumes from the new value.
    counterEpoch = Clock::now();
}

void SimulatedAdapter::freezeTimestampCounter(bool frozen)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (frozen == counterFrozen)
        return;
    // The current reading becomes the base before the switch. Freezing therefore holds the value
    // reached so far, and unfreezing continues from it without a jump.
    counterBase = counterLocked();
    counterEpoch = Clock::now();
    counterFrozen = frozen;
}

SimulatedAdapter::Channel *SimulatedAdapter::channelLocked(std::uint16_t index)
{
    return index < channels.size() ? &channels[index] : nullptr;
}

const SimulatedAdapter::Channel *SimulatedAdapter::channelLocked(std::uint16_t index) const
{
    return index < channels.size() ? &channels[index] : nullptr;
}

void SimulatedAdapter::resetChannelsLocked()
{
    for (Channel &channel : channels) {
        // The channel's bus wiring is the only state kept across the reset.
        SimulatedCanBus *wired = channel.bus; // the wiring survives a power cycle
        channel = Channel();
        channel.bus = wired;
    }
    for (auto &queue : sendQueue)
        queue.clear();
    for (auto &queue : mailbox)
        queue.clear();
}

void SimulatedAdapter::clearChannelQueuesLocked(std::uint8_t channel)
{
    if (channel >= channels.size())
        return;
    // When the front of toHost belongs to this channel it is left in place; per headOnEndpoint it
    // is already on the endpoint. Only the later frames of the channel are removed.
    const bool headOnEndpoint = !toHost.empty() && toHost.front().channel == channel;
    auto first = toHost.begin() + (headOnEndpoint ? 1 : 0);
    toHost.erase(std::remove_if(first, toHost.end(),
                     [channel](const InFrame &f) { return f.channel == channel; }),
        toHost.end());
    sendQueue[channel].clear();
    mailbox[channel].clear();
    // Clearing freed buffers, so OUT transfers held for lack of room may now go through.
    serviceWaitingOutLocked();
}

// The board's one pool: buffers held by frames of any channel, in either direction.
std::size_t SimulatedAdapter::heldBuffersLocked(std::uint8_t) const
{
    // The channel argument is ignored, because the pool is shared. Frames queued with no channel
    // (channel below 0, from injectRaw) do not count against it.
    const auto queued = std::count_if(
        toHost.begin(), toHost.end(), [](const InFrame &f) { return f.channel >= 0; });
    std::size_t held = std::size_t(queued);
    for (const auto &queue : sendQueue)
        held += queue.size();
    return held;
}

bool SimulatedAdapter::bufferFreeLocked(std::uint8_t channel) const
{
    // The pool is poolFrames for each channel: with 64 and two channels, a frame is refused once
    // 128 buffers are held.
    return cfg.poolFrames == 0 || heldBuffersLocked(channel) < cfg.poolFrames * channels.size();
}

void SimulatedAdapter::noteLossLocked(std::uint8_t channelIndex)
{
    ++lostInAdapter;
    if (Channel *c = channelLocked(channelIndex)) {
        ++c->lost;
        // Each flag is set from its own config switch, so only firmware that reports losses marks
        // the next accepted frame or sends a loss report first.
        c->lostFrames = cfg.reportsOverflow;
        c->lossReportDue = cfg.reportsLossByte;
    }
}

void SimulatedAdapter::queueToHostLocked(std::uint8_t channel, InFrame frame)
{
    frame.channel = channel;
    enqueueLocked(frame, channel);
}

bool SimulatedAdapter::channelStarted(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c && c->started;
}

std::uint32_t SimulatedAdapter::channelFlags(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c ? c->flags : 0;
}

std::optional<SimTiming> SimulatedAdapter::bitTiming(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c ? c->timing : std::nullopt;
}

std::optional<SimTiming> SimulatedAdapter::dataBitTiming(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c ? c->dataTiming : std::nullopt;
}

bool SimulatedAdapter::termination(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c && c->termination;
}

std::optional<std::uint32_t> SimulatedAdapter::hostFormat() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return hostFormatValue;
}

// ---- Frames to the host ------------------------------------------------------------------

bool SimulatedAdapter::injectLocked(std::uint8_t channelIndex, const SimCanFrame &frame)
{
    Channel *channel = channelLocked(channelIndex);
    // A frame is dropped without being counted as lost when the adapter is unplugged, the channel
    // does not exist or has not started, or the channel is bus off.
    if (!plugged || !channel || !channel->started || channel->busOff)
        return false;
    if (frame.fd && !(channel->flags & kModeFd))
        return false; // a classic controller does not receive FD frames
    if (!bufferFreeLocked(channelIndex)) {
        noteLossLocked(channelIndex);
        return false;
    }
    if (channel->lossReportDue) {
        // Other firmware owns up to the loss in an error report (data byte 5: CAN outran USB).
        channel->lossReportDue = false;
        SimErrorReport report;
        report.errorClass = 0x04;
        report.data[1] = 0x01;
        report.data[5] = 0x08;
        injectErrorLocked(channelIndex, report);
        // The loss report itself took a buffer, so room is checked again before the frame.
        if (!bufferFreeLocked(channelIndex)) {
            noteLossLocked(channelIndex);
            return false;
        }
    }

    InFrame out;
    out.bytes.fill(0);
    const int size = hostFrameSize(frame.fd, channel->flags);
    std::uint8_t *b = out.bytes.data();
    put32(b, kEchoReceived);
    put32(b + 4,
        (frame.id & 0x1FFFFFFF) | (frame.extended ? kExtendedFlag : 0)
            | (frame.remote ? kRemoteFlag : 0));
    const std::uint8_t length = std::min<std::uint8_t>(frame.length, frame.fd ? 64 : 8);
    // A classic controller passes its DLC code through: 9 to 15 is legal and means 8 bytes.
    b[8] = frame.fd ? dlcFor(length) : std::uint8_t(frame.dlc.value_or(dlcFor(length)) & 0x0F);
    b[9] = channelIndex;
    const bool overflow = cfg.reportsOverflow && (frame.overflow || channel->lostFrames);
    b[10] = std::uint8_t((frame.fd ? kFlagFd : 0) | (frame.fd && frame.brs ? kFlagBrs : 0)
        | (frame.fd && frame.esi ? kFlagEsi : 0) | (overflow ? kFlagOverflow : 0));
    // Remote frames carry no data bytes, but their DLC is still written.
    if (!frame.remote)
        std::memcpy(b + 12, frame.data.data(), length);
    if (channel->flags & kModeHwTimestamp)
        put32(b + size - 4, frame.timestamp.value_or(counterLocked()));
    out.length = std::uint16_t(size);
    // The overflow mark goes on one frame only, the first accepted after a loss.
    channel->lostFrames = false;
    queueToHostLocked(channelIndex, out);
    return true;
}

bool SimulatedAdapter::injectErrorLocked(std::uint8_t channelIndex, const SimErrorReport &report)
{
    Channel *channel = channelLocked(channelIndex);
    // No bus-off check here, so busOff can still report the bus-off state itself.
    if (!plugged || !channel || !channel->started)
        return false;
    if (!bufferFreeLocked(channelIndex)) {
        // A lost report counts only in the adapter-wide total, not in the channel's lost count.
        ++lostInAdapter;
        return false;
    }
    InFrame out;
    out.bytes.fill(0);
    const int size = hostFrameSize(false, channel->flags); // error reports are classic frames
    std::uint8_t *b = out.bytes.data();
    put32(b, kEchoReceived);
    put32(b + 4, kErrorFlag | (report.errorClass & 0x1FFFFFFF));
    b[8] = 8;
    b[9] = channelIndex;
    std::memcpy(b + 12, report.data.data(), 8);
    if (channel->flags & kModeHwTimestamp)
        put32(b + size - 4, counterLocked());
    out.length = std::uint16_t(size);
    queueToHostLocked(channelIndex, out);
    return true;
}

bool SimulatedAdapter::receiveFromBusLocked(std::uint8_t channel, const SimCanFrame &frame)
{
    return injectLocked(channel, frame);
}

void SimulatedAdapter::attachBusLocked(std::uint8_t channel, SimulatedCanBus *wire)
{
    if (Channel *c = channelLocked(channel))
        c->bus = wire;
}

bool SimulatedAdapter::injectFrame(std::uint8_t channel, const SimCanFrame &frame)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return injectLocked(channel, frame);
}

int SimulatedAdapter::injectBurst(std::uint8_t channel, const std::vector<SimCanFrame> &frames)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    int taken = 0;
    for (const SimCanFrame &frame : frames)
        taken += injectLocked(channel, frame) ? 1 : 0;
    return taken;
}

bool SimulatedAdapter::injectErrorReport(std::uint8_t channel, const SimErrorReport &report)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return injectErrorLocked(channel, report);
}

void SimulatedAdapter::injectRaw(const std::vector<std::uint8_t> &bytes)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    InFrame frame;
    frame.bytes.fill(0);
    const std::size_t length = std::min(bytes.size(), frame.bytes.size());
    std::copy_n(bytes.begin(), length, frame.bytes.begin());
    frame.length = std::uint16_t(length);
    // The channel is read from byte 9 when the bytes reach that far. Otherwise it is -1, which
    // keeps the frame out of the buffer pool.
    enqueueLocked(frame, length > 9 ? bytes[9] : -1);
}

void SimulatedAdapter::injectInError(libusb_transfer_status status)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    if (!plugged)
        return;
    // The oldest pending IN transfer fails at once. With none pending, the status is kept for the
    // next IN transfer.
    if (!pendingIn.empty()) {
        libusb_transfer *transfer = pendingIn.front();
        pendingIn.pop_front();
        sim::completeLocked(transfer, status, 0);
        return;
    }
    inErrors.push_back(status);
}

std::size_t SimulatedAdapter::queuedToHost() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return toHost.size();
}

std::size_t SimulatedAdapter::pendingInTransfers() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return pendingIn.size();
}

std::uint64_t SimulatedAdapter::framesToHost() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return handedToHost;
}

std::uint16_t SimulatedAdapter::lastFrameSizeToHost() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return lastSizeToHost;
}

std::uint64_t SimulatedAdapter::framesLostInAdapter() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return lostInAdapter;
}

std::uint64_t SimulatedAdapter::framesLostInAdapter(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c ? c->lost : 0;
}

std::size_t SimulatedAdapter::freeBuffers(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    // SIZE_MAX stands for an unlimited pool.
    if (cfg.poolFrames == 0)
        return SIZE_MAX;
    const std::size_t held = heldBuffersLocked(channel);
    const std::size_t pool = cfg.poolFrames * channels.size();
    return held < pool ? pool - held : 0;
}

void SimulatedAdapter::setOutEndpointBusy(bool busy)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    outBusy = busy;
    // Releasing the endpoint services OUT transfers that waited while it was busy.
    if (!busy)
        serviceWaitingOutLocked();
}

void SimulatedAdapter::leaveFramesOfEarlierSession(
    std::uint8_t channelIndex, const std::vector<SimCanFrame> &frames)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    Channel *channel = channelLocked(channelIndex);
    if (!channel)
        return;
    // The channel is marked started without a host start, and the frames go straight into its send
    // queue without a pool check. This is how the state left by a host that never reset the
    // adapter looks.
    channel->started = true;
    for (const SimCanFrame &f : frames) {
        InFrame frame;
        frame.bytes.fill(0);
        std::uint8_t *b = frame.bytes.data();
        put32(b, 7); // the echo id that session gave it
        put32(b + 4,
            (f.id & 0x1FFFFFFF) | (f.extended ? kExtendedFlag : 0) | (f.remote ? kRemoteFlag : 0));
        const std::uint8_t length = std::min<std::uint8_t>(f.length, 8);
        // With the length capped at 8 the DLC equals the length; the frame always uses the classic
        // host size.
        b[8] = length;
        b[9] = channelIndex;
        std::memcpy(b + 12, f.data.data(), length);
        frame.length = std::uint16_t(kClassicFrameSize);
        frame.channel = channelIndex;
        sendQueue[channelIndex].push_back(frame);
    }
}

std::size_t SimulatedAdapter::pendingTransmit(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    // Frames still queued in the adapter plus those in the controller's mailboxes; 0 for a channel
    // that does not exist.
    return channel < sendQueue.size() ? sendQueue[channel].size() + mailbox[channel].size() : 0;
}

std::size_t SimulatedAdapter::waitingOutTransfers() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return waitingOut.size();
}

// ---- Bus off -----------------------------------------------------------------------------

void SimulatedAdapter::busOff(std::uint8_t channelIndex)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    Channel *channel = channelLocked(channelIndex);
    if (!plugged || !channel || !channel->started)
        return;
    SimErrorReport report;
    report.errorClass = 0x40; // bus off, all data bytes 0
    // The report is queued before busOff is set. It is a bus-off class report with all data bytes
    // zero.
    injectErrorLocked(channelIndex, report);
    channel->busOff = true;
    if (channel->flags & kModeHostBusOffRecovery)
        return; // the host restarts the controller itself
    // Current firmware restarts the controller 100 ms later; older firmware leaves it to the
    // controller's automatic recovery after 128 x 11 recessive bits at the channel's nominal
    // bit rate (2.8 ms at 500 kbit/s, 141 ms at 10 kbit/s).
    std::chrono::nanoseconds recovery = std::chrono::milliseconds(100);
    if (cfg.olderFirmware) {
        const SimTiming t = channel->timing.value_or(SimTiming { 0, 39, 40, 0, 1 }); // 500 kbit/s
        // Example with the default timing: 1 + 0 + 39 + 40 = 80 quanta at brp 1, so 128 × 11 × 80
        // = 112640 clocks, which take about 2.8 ms at the 40 MHz default clock.
        const std::uint64_t quantaPerBit = 1 + t.propSeg + t.phaseSeg1 + t.phaseSeg2;
        const std::uint64_t clocksPerBit = std::max<std::uint64_t>(1, t.brp) * quantaPerBit;
        recovery = std::chrono::nanoseconds(128ull * 11 * clocksPerBit * 1'000'000'000ull
                                            / std::max<std::uint32_t>(1, cfg.clockHz));
    }
    channel->recoverAt = Clock::now() + recovery;
    // The timer thread is started on the first bus off and runs until the destructor stops it.
    if (!timerThread.joinable())
        timerThread = std::thread([this] { runTimers(); });
    // Wakes a timer thread already waiting, so it takes the new deadline into account.
    timerWake.notify_all();
}

bool SimulatedAdapter::channelBusOff(std::uint8_t channel) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    const Channel *c = channelLocked(channel);
    return c && c->busOff;
}

// Timer thread: restarts controllers after they went bus off, as the firmware does.
void SimulatedAdapter::runTimers()
{
    std::unique_lock<std::mutex> locker(usb().lock);
    while (!timerStop) {
        std::optional<Clock::time_point> next;
        const auto now = Clock::now();
        for (std::size_t c = 0; c < channels.size(); ++c) {
            Channel &channel = channels[c];
            if (!channel.recoverAt)
                continue;
            // Channels that are not yet due only move the next wake-up earlier.
            if (*channel.recoverAt > now) {
                next = next ? std::min(*next, *channel.recoverAt) : *channel.recoverAt;
                continue;
            }
            channel.recoverAt.reset();
            // A deadline that passes after the channel was stopped or had already recovered is
            // simply dropped.
            if (!channel.busOff || !channel.started)
                continue;
            channel.busOff = false;
            channel.passiveReported = false;
            // Only current firmware sends the "restarted" report; both kinds then report
            // error-active with zeroed counters.
            if (!cfg.olderFirmware) {
                SimErrorReport restarted;
                restarted.errorClass = 0x100;
                injectErrorLocked(std::uint8_t(c), restarted);
            }
            SimErrorReport active = SimErrorReport::controller(0x40, 0, 0);
            active.errorClass |= 0x200;
            injectErrorLocked(std::uint8_t(c), active);
            // Frames that were queued while the channel was bus off start moving again.
            pumpTransmitLocked(std::uint8_t(c));
        }
        // Waits until the earliest recovery deadline, or without limit when none is set. busOff or
        // the destructor wake it early.
        if (next)
            timerWake.wait_until(locker, *next);
        else
            timerWake.wait(locker);
    }
}

// ---- Stream ------------------------------------------------------------------------------

void SimulatedAdapter::startStream(const StreamSpec &spec)
{
    // At most one generator runs: a new stream first stops and joins the previous one.
    stopStream();
    streamStop.store(false);
    streamProduced.store(0);
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        // Set before the thread starts, so that waitStreamFinished called right away waits for
        // this stream rather than seeing a finished one.
        streamRunning = true;
    }
    streamThread = std::thread([this, spec] { runStream(spec); });
}

void SimulatedAdapter::stopStream()
{
    {
        std::lock_guard<std::mutex> locker(usb().lock);
        streamStop.store(true);
        streamRoom.notify_all();
    }
    if (streamThread.joinable())
        streamThread.join();
}

bool SimulatedAdapter::waitStreamFinished(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> locker(usb().lock);
        // On timeout the generator is left running and false is returned. Otherwise the finished
        // thread is joined.
        if (!streamDone.wait_for(locker, timeout, [this] { return !streamRunning; }))
            return false;
    }
    if (streamThread.joinable())
        streamThread.join();
    return true;
}

std::uint64_t SimulatedAdapter::streamed() const
{
    return streamProduced.load();
}

// Generator thread: puts frames on the channel's bus, either at a set rate or as fast as the
// host takes them (keeping at most kStreamHighWater frames queued in the adapter).
void SimulatedAdapter::runStream(StreamSpec spec)
{
    auto start = Clock::now();
    std::uint64_t produced = 0;
    SimCanFrame frame;
    frame.id = spec.id;
    frame.extended = spec.extended;
    frame.fd = spec.fd;
    // FD stream frames always use bit-rate switching.
    frame.brs = spec.fd;
    frame.length = spec.length;

    while (!streamStop.load() && (spec.count == 0 || produced < spec.count)) {
        std::uint64_t want = kStreamBatch;
        if (spec.rate > 0) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Frames due so far at this rate; with none due the loop sleeps 200 µs and checks
            // again.
            auto due = std::uint64_t(elapsed * spec.rate);
            if (due <= produced) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // A generator the machine kept off the CPU is behind its schedule. Bursting the
            // missed frames at once is what no bus delivers (that loss would be the simulator's),
            // and waiting for the host is what no bus does (a host that does not read must lose
            // frames in the adapter): the bus goes on at its rate from now, as if it had been
            // quiet while this thread was away.
            if (due - produced > kStreamBatch) {
                // Example: at 10000 frames/s with produced 100 and due 300, the schedule start
                // moves (200 − 64) / 10000 = 13.6 ms later and only 64 frames go out in this pass.
                const double away = double(due - produced - kStreamBatch) / spec.rate;
                start += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(away));
                due = produced + kStreamBatch;
            }
            want = due - produced;
        }
        // A stream with a count never goes past it in its last pass.
        if (spec.count)
            want = std::min(want, spec.count - produced);

        std::unique_lock<std::mutex> locker(usb().lock);
        if (!plugged)
            break;
        if (spec.rate <= 0) {
            ++roomWaiters;
            // Room is KStreamHighWater minus the frames queued to the host when the pool is
            // unlimited; otherwise it is poolFrames minus the buffers held.
            const auto room = [&] {
                if (cfg.poolFrames == 0)
                    return toHost.size() < kStreamHighWater ? kStreamHighWater - toHost.size() : 0;
                const std::size_t held = heldBuffersLocked(spec.channel);
                return held < cfg.poolFrames ? cfg.poolFrames - held : 0;
            };
            streamRoom.wait(
                locker, [&] { return streamStop.load() || !plugged || room() > 0; });
            --roomWaiters;
            if (streamStop.load() || !plugged)
                break;
            want = std::min<std::uint64_t>(want, room());
        }
        // A single stamp serves the whole batch.
        const std::uint32_t stamp = steadyMicros();
        for (std::uint64_t i = 0; i < want; ++i) {
            // The sequence is truncated to 32 bits. With idCount 4 and id 0x100, sequence 6 gets
            // id 0x102.
            const auto sequence = std::uint32_t(spec.firstSequence + produced);
            if (spec.shape)
                spec.shape(produced, frame);
            else if (spec.idCount > 1)
                frame.id = spec.id + sequence % spec.idCount;
            put32(frame.data.data(), sequence);
            if (spec.stampInjectionTime)
                put32(frame.data.data() + 4, stamp);
            // The result is ignored, so produced counts frames put on the bus even when the
            // adapter lost them.
            injectLocked(spec.channel, frame);
            ++produced;
        }
        // The lock is released at the end of each pass, letting the host drain between batches.
        streamProduced.store(produced);
    }

    std::lock_guard<std::mutex> locker(usb().lock);
    // Every exit path reaches this point, including unplug and stop, which is what
    // waitStreamFinished waits for.
    streamRunning = false;
    streamDone.notify_all();
}

// ---- Records and faults ------------------------------------------------------------------

std::vector<ControlRecord> SimulatedAdapter::controlRequests() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return requests;
}

// A filtered copy, in the order the requests arrived.
std::vector<ControlRecord> SimulatedAdapter::controlRequests(std::uint8_t request) const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    std::vector<ControlRecord> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
        [request](const ControlRecord &r) { return r.request == request; });
    return out;
}

std::vector<SentFrame> SimulatedAdapter::sentFrames() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return sent;
}

std::size_t SimulatedAdapter::sentFrameCount() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return sent.size();
}

std::uint64_t SimulatedAdapter::usbTraffic() const
{
    std::lock_guard<std::mutex> locker(usb().lock);
    return traffic;
}

// Faults stay set; only the records and the traffic count are cleared.
void SimulatedAdapter::clearRecords()
{
    std::lock_guard<std::mutex> locker(usb().lock);
    requests.clear();
    sent.clear();
    traffic = 0;
}

void SimulatedAdapter::setRequestFault(std::uint8_t request, RequestFault fault)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    // Each request code holds one fault, and a new fault replaces the old one.
    requestFaults[request] = fault;
}

void SimulatedAdapter::clearRequestFault(std::uint8_t request)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    requestFaults.erase(request);
}

void SimulatedAdapter::setSendFault(std::optional<RequestFault> fault)
{
    std::lock_guard<std::mutex> locker(usb().lock);
    // Passing std::nullopt removes the send fault.
    sendFault = fault;
}
