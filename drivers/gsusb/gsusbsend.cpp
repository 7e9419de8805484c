// The send path: frames go to the adapter as asynchronous bulk-OUT transfers, one whole frame
// each, so that no sender waits longer than GSUSB_SEND_WAIT_MS when the adapter stops taking
// frames (its frame buffers fill up whenever nothing on the bus acknowledges). A transfer is
// never cancelled while the adapter may hold part of it: an FD frame spans two USB packets.

#include "gsusbdevice.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace {

constexpr int kDrainRounds = 100;
constexpr unsigned kDrainWaitMs = 10;

constexpr std::uint16_t echoBit(std::uint32_t echoId)
{
    return std::uint16_t(1u << echoId);
}

// Frees an echo id whose frame the adapter never took. Caller holds device->sendLock.
void releaseEcho(gsusb_device *device, std::uint8_t channel, std::uint8_t echoId)
    REQUIRES(device->sendLock)
{
    if (channel < GSUSB_MAX_CHANNELS)
        device->echoesInFlight[channel] &= std::uint16_t(~echoBit(echoId));
}

// Runs inside libusb event handling (normally the event thread).
void onSendDone(UsbTransfer *, int status, const std::uint8_t *, int length, void *user)
{
    auto *slot = static_cast<gsusb_device::SendSlot *>(user);
    gsusb_device *device = slot->device;
    MutexLocker locker(device->sendLock);
    slot->done = true;
    slot->status = status;
    slot->actual = length;
    if (slot->abandoned) {
        if (status == GSUSB_SUCCESS && slot->channel < GSUSB_MAX_CHANNELS)
            device->lateSends[slot->channel].fetch_add(1, std::memory_order_relaxed);
        else
            releaseEcho(device, slot->channel, slot->echoId);
        slot->busy = false;
    }
    device->sendChanged.notify_all();
}

// Caller holds device->sendLock. The lowest free echo id of the channel, or -1.
int freeEchoId(const gsusb_device *device, std::uint8_t channel) REQUIRES(device->sendLock)
{
    for (int id = 0; id < GSUSB_TX_ECHOES; ++id) {
        if (!(device->echoesInFlight[channel] & echoBit(std::uint32_t(id))))
            return id;
    }
    return -1;
}

} // namespace

// Any thread; several may send at once.
int gsusb_send(gsusb_device *device, std::uint8_t channel, const gsusb_event *event)
{
    if (!device || !event || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    gsusb_host_frame frame = event->frame;
    frame.channel = channel;
    frame.flags &= std::uint8_t(~gsusb::kFrameFlagOverflow);
    int size = device->frameSize[channel].load(std::memory_order_relaxed);
    if (size == 0)
        size = gsusb::kFrameSizeClassic;

    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(GSUSB_SEND_WAIT_MS);
    MutexLocker locker(device->sendLock);
    gsusb_device::SendSlot *slot = nullptr;
    int echoId = -1;
    for (;;) {
        if (device->sendClosing)
            return GSUSB_ERROR_NOT_FOUND;
        echoId = freeEchoId(device, channel);
        for (auto &candidate : device->sendSlots) {
            if (!candidate.busy) {
                slot = &candidate;
                break;
            }
        }
        if (slot && echoId >= 0)
            break;
        slot = nullptr;
        // Ten frames of the channel in flight, or every transfer queued at the adapter: this
        // frame is not queued at all.
        if (!locker.waitUntil(device->sendChanged, deadline))
            return GSUSB_ERROR_TIMEOUT;
    }
    frame.echo_id = std::uint32_t(echoId);
    if (!slot->transfer) {
        slot->device = device;
        slot->transfer = usb_transfer_create(
            &device->usb, gsusb::kEndpointOut, gsusb::kFrameSizeMax, onSendDone, slot);
        if (!slot->transfer)
            return GSUSB_ERROR_NO_MEM;
    }
    std::memcpy(usb_transfer_buffer(slot->transfer), &frame, std::size_t(size));
    usb_transfer_set_length(slot->transfer, size);
    slot->busy = true;
    slot->done = false;
    slot->abandoned = false;
    slot->channel = channel;
    slot->echoId = std::uint8_t(echoId);
    device->echoesInFlight[channel] |= echoBit(std::uint32_t(echoId));
    const int r = usb_transfer_submit(slot->transfer);
    if (r < 0) {
        slot->busy = false;
        releaseEcho(device, channel, slot->echoId);
        return r;
    }
    while (!slot->done) {
        if (!locker.waitUntil(device->sendChanged, deadline) && !slot->done) {
            // Left queued whole; the completion frees the slot.
            slot->abandoned = true;
            return GSUSB_ERROR_TIMEOUT;
        }
    }
    slot->busy = false;
    const bool taken = slot->status == GSUSB_SUCCESS && slot->actual == size;
    if (!taken)
        releaseEcho(device, channel, slot->echoId); // the adapter ignores a frame cut short
    device->sendChanged.notify_all();
    if (slot->status < 0)
        return slot->status;
    return taken ? GSUSB_SUCCESS : GSUSB_ERROR_IO;
}

// Inside libusb event handling (the receive completion).
bool gsusb_send_echoed(gsusb_device *device, std::uint8_t channel, std::uint32_t echoId)
{
    if (channel >= GSUSB_MAX_CHANNELS)
        return false;
    MutexLocker locker(device->sendLock);
    if (echoId >= std::uint32_t(GSUSB_TX_ECHOES)
        || !(device->echoesInFlight[channel] & echoBit(echoId))) {
        ++device->unknownEchoes[channel];
        return false;
    }
    device->echoesInFlight[channel] &= std::uint16_t(~echoBit(echoId));
    device->sendChanged.notify_all();
    return true;
}

// The thread that starts and stops channels.
void gsusb_send_forget(gsusb_device *device, std::uint8_t channel)
{
    if (channel >= GSUSB_MAX_CHANNELS)
        return;
    MutexLocker locker(device->sendLock);
    device->unconfirmed[channel] += std::uint64_t(std::popcount(device->echoesInFlight[channel]));
    device->echoesInFlight[channel] = 0;
    // A frame still waiting in a transfer keeps its slot; its echo, if the adapter ever sends
    // one, names no frame in flight any more and is dropped.
    device->sendChanged.notify_all();
}

int gsusb_tx_in_flight(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->sendLock);
    *count = std::uint64_t(std::popcount(device->echoesInFlight[channel]));
    return GSUSB_SUCCESS;
}

int gsusb_tx_unconfirmed(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->sendLock);
    *count = device->unconfirmed[channel];
    return GSUSB_SUCCESS;
}

int gsusb_tx_unknown_echoes(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    MutexLocker locker(device->sendLock);
    *count = device->unknownEchoes[channel];
    return GSUSB_SUCCESS;
}

int gsusb_tx_late(gsusb_device *device, std::uint8_t channel, std::uint64_t *count)
{
    if (!device || !count || channel >= GSUSB_MAX_CHANNELS)
        return GSUSB_ERROR_NOT_FOUND;
    *count = device->lateSends[channel].load(std::memory_order_relaxed);
    return GSUSB_SUCCESS;
}

// The thread that closes the device, after every channel was reset (which empties the
// adapter's queues, so queued frames are taken and dropped there).
void gsusb_send_drain(gsusb_device *device)
{
    const auto anyBusy = [device]() REQUIRES(device->sendLock) {
        for (const auto &slot : device->sendSlots) {
            if (slot.busy && !(slot.done && !slot.abandoned))
                return true;
        }
        return false;
    };
    {
        MutexLocker locker(device->sendLock);
        device->sendClosing = true;
        device->sendChanged.notify_all();
    }
    for (int round = 0; round < kDrainRounds; ++round) {
        {
            MutexLocker locker(device->sendLock);
            if (!anyBusy())
                break;
            if (round == kDrainRounds / 2) {
                for (auto &slot : device->sendSlots) {
                    if (slot.busy && !slot.done && slot.transfer)
                        usb_transfer_cancel(slot.transfer);
                }
            }
        }
        usb_handle_events(device->usb.context, kDrainWaitMs);
    }
    MutexLocker locker(device->sendLock);
    for (auto &slot : device->sendSlots) {
        // A transfer that never completed, even after its cancel, may still be completed by
        // the event thread later: leak it rather than free memory libusb still holds.
        if (slot.busy && !slot.done)
            continue;
        usb_transfer_destroy(slot.transfer);
        slot.transfer = nullptr;
        slot.busy = false;
    }
}
