// The send path: frames go to the adapter as asynchronous bulk-OUT transfers, one whole frame
// each, so that no sender waits longer than GSUSB_SEND_WAIT_MS when the adapter stops taking
// frames (its frame buffers fill up whenever nothing on the bus acknowledges). A transfer is
// never cancelled while the adapter may hold part of it: an FD frame spans two USB packets.

#include "gsusbdevice.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kDrainRounds = 100;
constexpr unsigned kDrainWaitMs = 10;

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
        slot->busy = false;
    }
    device->sendChanged.notify_all();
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
    for (;;) {
        if (device->sendClosing)
            return GSUSB_ERROR_NOT_FOUND;
        for (auto &candidate : device->sendSlots) {
            if (!candidate.busy) {
                slot = &candidate;
                break;
            }
        }
        if (slot)
            break;
        // Every transfer is queued at the adapter: this frame is not queued at all.
        if (!locker.waitUntil(device->sendChanged, deadline))
            return GSUSB_ERROR_TIMEOUT;
    }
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
    const int r = usb_transfer_submit(slot->transfer);
    if (r < 0) {
        slot->busy = false;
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
    device->sendChanged.notify_all();
    if (slot->status < 0)
        return slot->status;
    return slot->actual == size ? GSUSB_SUCCESS : GSUSB_ERROR_IO;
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
