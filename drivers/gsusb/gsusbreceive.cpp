// The receive path: 32 bulk-IN transfers kept in flight per device, their completion handler
// filling the per-channel rings, and the reader side.

#include "gsusbdevice.h"

#include "hostclock.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kStopWaitRounds = 100;
constexpr unsigned kStopWaitMs = 10;

// The adapter was unplugged: nothing more will arrive, so readers stop waiting once their ring
// is empty. Caller holds device->lock.
void noteAdapterGone(gsusb_device *device) REQUIRES(device->lock)
{
    device->gone = true;
    for (auto &condition : device->ringChanged)
        condition.notify_all();
}

// Stores a completed transfer of `length` bytes in its channel's ring. A transfer cut short is
// dropped and counted, never passed on with bytes the adapter did not send (they would read as
// zeros). The caller holds the device lock.
void routeReceived(gsusb_device *device, gsusb_event &event, int length) REQUIRES(device->lock)
{
    if (length <= gsusb::kFrameChannelOffset) {
        ++device->shortNameless;
        return;
    }
    const std::uint8_t channel = event.frame.channel;
    ReceiveRing *ring = channel < GSUSB_MAX_CHANNELS ? device->rings[channel].get() : nullptr;
    if (!ring) {
        ++device->unroutable;
        return;
    }
    if (length < gsusb_frame_bytes_needed(event, device->modeFlags[channel])) {
        ++device->shortFrames[channel];
        return;
    }
    gsusb_place_timestamp(event.frame, device->modeFlags[channel]);
    // A reader waits only on an empty ring: it needs waking for the first record, not for each.
    const bool wasEmpty = ring->empty();
    ring->push(event);
    if (wasEmpty)
        device->ringChanged[channel].notify_all();
}

// Runs inside libusb event handling: normally the event thread, but also a thread waiting in
// gsusb_stop or in a synchronous transfer.
void onReceiveDone(
    UsbTransfer *transfer, int status, const std::uint8_t *data, int length, void *user)
{
    auto *device = static_cast<gsusb_device *>(user);
    const bool delivered = status == GSUSB_SUCCESS && length > 0;
    gsusb_event event = {};
    if (delivered) {
        std::memcpy(&event.frame, data,
            std::size_t(length < gsusb::kFrameSizeMax ? length : gsusb::kFrameSizeMax));
        event.host_time_us = gsusbHostTimeUs();
    }

    // An echo frees its frame's echo id before anything else; one naming no frame in flight
    // (an earlier session's, or a channel reset since) is dropped.
    bool route = delivered;
    if (delivered && length >= gsusb::kFrameHeaderSize
        && !(event.frame.can_id & gsusb::kIdErrorFlag)
        && event.frame.echo_id != gsusb::kEchoIdReceived)
        route = gsusb_send_echoed(device, event.frame.channel, event.frame.echo_id);

    MutexLocker locker(device->lock);
    if (route)
        routeReceived(device, event, length);
    // Resubmitting under the lock keeps gsusb_receive_stop from cancelling between our look at
    // the stopping flag and the submission, which would leave a transfer in flight forever.
    // After "device gone" (-1), from the transfer or from its resubmission, it retires.
    bool gone = status == GSUSB_ERROR_NOT_FOUND;
    if (!device->stopping && !gone) {
        const int resubmitted = usb_transfer_submit(transfer);
        if (resubmitted == GSUSB_SUCCESS)
            return;
        gone = resubmitted == GSUSB_ERROR_NOT_FOUND;
    }
    if (device->inFlight > 0)
        --device->inFlight;
    if (gone)
        noteAdapterGone(device);
}

void destroyTransfers(gsusb_device *device)
{
    for (UsbTransfer *&transfer : device->transfers) {
        usb_transfer_destroy(transfer);
        transfer = nullptr;
    }
}

} // namespace

int gsusb_frame_bytes_needed(const gsusb_event &event, std::uint32_t modeFlags)
{
    const gsusb_host_frame &frame = event.frame;
    if (frame.can_id & gsusb::kIdErrorFlag)
        return gsusb::kFrameSizeClassic;
    // An echo carries the frame as it was sent (and the time the controller took it).
    const int needed = gsusb::kFrameHeaderSize + gsusb_frame_length(&event);
    if (!(modeFlags & gsusb::kModeHwTimestamp))
        return needed;
    // The stamp follows the 8 or 64 data bytes whatever the frame's own length.
    const int stampEnd = ((frame.flags & gsusb::kFrameFlagFd) ? gsusb::kFrameSizeFd
                                                              : gsusb::kFrameSizeClassic)
        + gsusb::kTimestampSize;
    return needed > stampEnd ? needed : stampEnd;
}

void gsusb_place_timestamp(gsusb_host_frame &frame, std::uint32_t modeFlags)
{
    // The adapter sizes every frame by its own FD flag, not by the channel's mode: a classic
    // frame (or error report) carries its stamp right after 8 data bytes even on an FD
    // channel; an FD frame has it at the end already.
    if ((modeFlags & gsusb::kModeHwTimestamp) && !(frame.flags & gsusb::kFrameFlagFd))
        frame.timestamp_us = gsusb::getLe32(frame.data + gsusb::kClassicDataSize);
}

bool gsusb_receive_running(gsusb_device *device)
{
    MutexLocker locker(device->lock);
    return device->receiveRunning;
}

int gsusb_receive_start(gsusb_device *device)
{
    {
        MutexLocker locker(device->lock);
        if (device->receiveRunning)
            return GSUSB_SUCCESS;
        device->unroutable = 0;
        device->shortNameless = 0;
        device->stopping = false;
        device->inFlight = 0;
        device->gone = false;
    }

    for (UsbTransfer *&transfer : device->transfers) {
        transfer = usb_transfer_create(
            &device->usb, gsusb::kEndpointIn, gsusb::kFrameSizeMax, onReceiveDone, device);
        if (!transfer) {
            destroyTransfers(device);
            return GSUSB_ERROR_NO_MEM;
        }
    }

    MutexLocker locker(device->lock);
    device->receiveRunning = true;
    int firstError = GSUSB_SUCCESS;
    for (UsbTransfer *transfer : device->transfers) {
        // Counted under the lock so that a completion cannot retire it before it is counted.
        const int r = usb_transfer_submit(transfer);
        if (r < 0) {
            firstError = r;
            break;
        }
        ++device->inFlight;
    }
    if (device->inFlight == 0) {
        device->receiveRunning = false;
        destroyTransfers(device);
        return firstError;
    }
    return GSUSB_SUCCESS;
}

void gsusb_receive_stop(gsusb_device *device)
{
    {
        MutexLocker locker(device->lock);
        device->stopping = true;
    }
    for (UsbTransfer *transfer : device->transfers) {
        if (transfer)
            usb_transfer_cancel(transfer);
    }
    for (int round = 0; round < kStopWaitRounds; ++round) {
        {
            MutexLocker locker(device->lock);
            if (device->inFlight == 0)
                break;
        }
        usb_handle_events(device->usb.context, kStopWaitMs);
    }
    destroyTransfers(device);

    MutexLocker locker(device->lock);
    device->inFlight = 0;
    device->receiveRunning = false;
    device->stopping = false;
    for (auto &condition : device->ringChanged)
        condition.notify_all();
}

// The channel's reader (the receive thread).
int gsusb_read(gsusb_device *device, std::uint8_t channel, gsusb_event *out, unsigned timeoutMs)
{
    const int taken = gsusb_read_many(device, channel, out, 1, timeoutMs);
    return taken > 0 ? GSUSB_SUCCESS : taken;
}

int gsusb_read_many(
    gsusb_device *device, std::uint8_t channel, gsusb_event *out, unsigned max, unsigned timeoutMs)
{
    if (!device || !out || max == 0 || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    const unsigned waitMs = timeoutMs ? timeoutMs : 1;
    {
        MutexLocker locker(device->lock);
        if (device->receiveRunning) {
            ReceiveRing *ring = device->rings[channel].get();
            if (!ring)
                return GSUSB_ERROR_TIMEOUT;
            // Every record that arrived before the adapter went away is read first.
            if (ring->empty()) {
                if (device->gone)
                    return GSUSB_ERROR_NOT_FOUND;
                // One bounded wait: it ends with a record, with the ring going away, with the
                // adapter gone, or at the deadline; a spurious wake-up does not cut it short.
                const auto deadline
                    = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
                while (device->receiveRunning && device->rings[channel].get() == ring
                    && ring->empty() && !device->gone
                    && locker.waitUntil(device->ringChanged[channel], deadline)) { }
                ring = device->rings[channel].get();
                if (!device->receiveRunning || !ring)
                    return device->gone ? GSUSB_ERROR_NOT_FOUND : GSUSB_ERROR_TIMEOUT;
            }
            unsigned taken = 0;
            while (taken < max && ring->pop(out[taken]))
                ++taken;
            if (taken > 0)
                return int(taken);
            return device->gone ? GSUSB_ERROR_NOT_FOUND : GSUSB_ERROR_TIMEOUT;
        }
    }

    // No channel started: no transfers are in flight, so read the endpoint directly. A timeout
    // of 0 would mean "forever" to libusb; it means one millisecond here as above.
    gsusb_event event = {};
    int received = 0;
    const int r = usb_bulk_read(
        &device->usb, gsusb::kEndpointIn, &event.frame, gsusb::kFrameSizeMax, &received, waitMs);
    if (r < 0)
        return r;
    if (received <= 0)
        return GSUSB_ERROR_TIMEOUT;
    event.host_time_us = gsusbHostTimeUs();
    {
        MutexLocker locker(device->lock);
        if (received <= gsusb::kFrameChannelOffset) {
            ++device->shortNameless;
            return GSUSB_ERROR_TIMEOUT;
        }
        if (event.frame.channel < GSUSB_MAX_CHANNELS) {
            const std::uint32_t modeFlags = device->modeFlags[event.frame.channel];
            if (received < gsusb_frame_bytes_needed(event, modeFlags)) {
                ++device->shortFrames[event.frame.channel];
                return GSUSB_ERROR_TIMEOUT;
            }
            gsusb_place_timestamp(event.frame, modeFlags);
        }
    }
    *out = event;
    return 1;
}

int gsusb_rx_dropped(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->lock);
    const ReceiveRing *ring = device->rings[channel].get();
    *count = device->receiveRunning && ring ? ring->overflowCount() : 0;
    return GSUSB_SUCCESS;
}

int gsusb_rx_short(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->lock);
    *count = device->shortFrames[channel] + device->shortNameless;
    return GSUSB_SUCCESS;
}

int gsusb_rx_unroutable(gsusb_device *device, std::uint64_t *count)
{
    if (!device || !count)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->lock);
    *count = device->unroutable;
    return GSUSB_SUCCESS;
}
