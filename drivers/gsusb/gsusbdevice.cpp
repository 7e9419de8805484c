// Opening and closing adapters, the control requests, channel start and stop, and sending.
// Everything here except gsusb_send runs on the one thread that owns the device's lifecycle
// (the main thread).

#include "gsusbdevice.h"

#include "gsusbcontext.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {

constexpr auto kStaleFlushSettle = std::chrono::milliseconds(50);
constexpr int kStaleFlushReads = 64;
constexpr unsigned kStaleFlushTimeoutMs = 30;

bool validChannel(std::uint8_t channel)
{
    return channel < GSUSB_MAX_CHANNELS;
}

std::uint8_t channelBit(std::uint8_t channel)
{
    return std::uint8_t(1u << channel);
}

// A request that sends data: 0, -3 when the adapter took fewer bytes than sent, or the error.
int controlOut(gsusb_device *device, std::uint8_t request, std::uint16_t value,
    const std::uint8_t *data, std::uint16_t length)
{
    const int r
        = usb_control_out(&device->usb, request, value, data, length, gsusb::kControlTimeoutMs);
    if (r < 0)
        return r;
    return r == length ? GSUSB_SUCCESS : GSUSB_ERROR_IO;
}

int sendMode(gsusb_device *device, std::uint8_t channel, std::uint32_t mode, std::uint32_t flags)
{
    std::uint8_t payload[gsusb::kModeSize];
    gsusb::putLe32(payload, mode);
    gsusb::putLe32(payload + 4, flags);
    return controlOut(device, gsusb::kRequestMode, channel, payload, sizeof payload);
}

int sendTiming(
    gsusb_device *device, std::uint8_t request, std::uint8_t channel, const gsusb_timing &timing)
{
    std::uint8_t payload[gsusb::kTimingSize];
    gsusb::putLe32(payload, timing.prop_seg);
    gsusb::putLe32(payload + 4, timing.phase_seg1);
    gsusb::putLe32(payload + 8, timing.phase_seg2);
    gsusb::putLe32(payload + 12, timing.sjw);
    gsusb::putLe32(payload + 16, timing.brp);
    return controlOut(device, request, channel, payload, sizeof payload);
}

bool hasTermination(const gsusb_device *device)
{
    return device->constants.feature & gsusb::kFeatureTermination;
}

void freeRing(gsusb_device *device, std::uint8_t channel)
{
    MutexLocker locker(device->lock);
    device->rings[channel].reset();
    device->ringChanged[channel].notify_all();
}

// Frames the adapter queued before this start (from an earlier session) would otherwise be
// taken for fresh ones; read them away before the channel starts. Each read takes
// the largest host frame: stale frames may come from a session in another mode, and a read
// shorter than the frame on the wire ends in an overflow instead of discarding it.
void flushStaleFrames(gsusb_device *device)
{
    std::this_thread::sleep_for(kStaleFlushSettle);
    std::uint8_t buffer[gsusb::kFrameSizeMax];
    for (int i = 0; i < kStaleFlushReads; ++i) {
        int received = 0;
        if (usb_bulk_read(&device->usb, gsusb::kEndpointIn, buffer, sizeof buffer, &received,
                kStaleFlushTimeoutMs)
            != GSUSB_SUCCESS)
            break;
    }
}

} // namespace

int gsusb_open(gsusb_context *context, const gsusb_device_info *record, gsusb_device **out)
{
    if (!context || !record || !out)
        return GSUSB_ERROR_NOT_FOUND;
    *out = nullptr;
    auto *device = new (std::nothrow) gsusb_device;
    if (!device)
        return GSUSB_ERROR_NOT_FOUND;
    for (auto &size : device->frameSize)
        size.store(gsusb::kFrameSizeClassic, std::memory_order_relaxed);

    int r = usb_open_path(context->usb, record->path, &device->usb);
    if (r < 0) {
        delete device;
        return r;
    }
    r = usb_claim_interface(&device->usb, gsusb::kInterface);
    if (r < 0) {
        usb_close(&device->usb);
        delete device;
        return r;
    }

    std::uint8_t config[gsusb::kDeviceConfigSize] = {};
    r = usb_control_in(&device->usb, gsusb::kRequestDeviceConfig, 0, config, sizeof config,
        gsusb::kControlTimeoutMs);
    if (r != int(sizeof config)) {
        // A short answer leaves the channel count and versions unknown: as good as none.
        usb_release_interface(&device->usb);
        usb_close(&device->usb);
        delete device;
        return GSUSB_ERROR_NOT_FOUND;
    }
    const unsigned channels = unsigned(config[3]) + 1;
    device->channelCount
        = std::uint8_t(channels > GSUSB_MAX_CHANNELS ? GSUSB_MAX_CHANNELS : channels);
    device->softwareVersion = gsusb::getLe32(config + 4);
    device->hardwareVersion = gsusb::getLe32(config + 8);
    std::memcpy(device->path, record->path, strnlen(record->path, sizeof device->path - 1));
    *out = device;
    return GSUSB_SUCCESS;
}

int gsusb_close(gsusb_device *device)
{
    if (!device)
        return GSUSB_ERROR_NOT_FOUND;
    for (std::uint8_t channel = 0; channel < GSUSB_MAX_CHANNELS; ++channel) {
        if (device->startedMask & channelBit(channel))
            gsusb_stop(device, channel);
    }
    // A stopped device may still hold transfers when its last start failed half-way.
    if (gsusb_receive_running(device))
        gsusb_receive_stop(device);
    gsusb_send_drain(device);
    usb_release_interface(&device->usb);
    usb_close(&device->usb);
    delete device;
    return GSUSB_SUCCESS;
}

int gsusb_channel_count(const gsusb_device *device, std::uint8_t *count)
{
    if (!device || !count)
        return GSUSB_ERROR_NOT_FOUND;
    *count = device->channelCount;
    return GSUSB_SUCCESS;
}

int gsusb_versions(const gsusb_device *device, std::uint32_t *swVersion, std::uint32_t *hwVersion)
{
    if (!device || !swVersion || !hwVersion)
        return GSUSB_ERROR_NOT_FOUND;
    *swVersion = device->softwareVersion;
    *hwVersion = device->hardwareVersion;
    return GSUSB_SUCCESS;
}

int gsusb_get_bt_const(gsusb_device *device, std::uint8_t channel, gsusb_bt_const *out)
{
    if (!device || !out)
        return GSUSB_ERROR_NOT_FOUND;
    if (!validChannel(channel))
        return GSUSB_ERROR_INVALID_PARAM;

    constexpr int kWords = gsusb::kBitTimingConstExtSize / gsusb::kWordSize;
    static_assert(sizeof(gsusb_bt_const) == kWords * sizeof(std::uint32_t));
    std::uint8_t buffer[gsusb::kBitTimingConstExtSize] = {};
    int r = usb_control_in(&device->usb, gsusb::kRequestBitTimingConstExt, channel, buffer,
        gsusb::kBitTimingConstExtSize, gsusb::kControlTimeoutMs);
    if (r <= 0) {
        // Adapters without CAN FD know only the plain form; the data-phase words stay 0.
        std::memset(buffer, 0, sizeof buffer);
        r = usb_control_in(&device->usb, gsusb::kRequestBitTimingConst, channel, buffer,
            gsusb::kBitTimingConstSize, gsusb::kControlTimeoutMs);
        if (r < 0)
            return r;
    }
    std::uint32_t words[kWords];
    for (int i = 0; i < kWords; ++i)
        words[i] = gsusb::getLe32(buffer + i * gsusb::kWordSize);
    std::memcpy(&device->constants, words, sizeof words);
    *out = device->constants;
    return GSUSB_SUCCESS;
}

int gsusb_set_bittiming(gsusb_device *device, std::uint8_t channel, const gsusb_timing *timing)
{
    if (!device || !timing)
        return GSUSB_ERROR_NOT_FOUND;
    if (!validChannel(channel))
        return GSUSB_ERROR_INVALID_PARAM;
    const int r = sendTiming(device, gsusb::kRequestBitTiming, channel, *timing);
    if (r == GSUSB_SUCCESS)
        device->configuredMask |= channelBit(channel);
    return r;
}

int gsusb_set_data_bittiming(gsusb_device *device, std::uint8_t channel, const gsusb_timing *timing)
{
    if (!device || !timing)
        return GSUSB_ERROR_NOT_FOUND;
    if (!validChannel(channel))
        return GSUSB_ERROR_INVALID_PARAM;
    return sendTiming(device, gsusb::kRequestDataBitTiming, channel, *timing);
}

int gsusb_host_format(gsusb_device *device)
{
    if (!device)
        return GSUSB_ERROR_NOT_FOUND;
    std::uint8_t payload[gsusb::kWordSize];
    gsusb::putLe32(payload, gsusb::kHostFormatValue);
    return controlOut(device, gsusb::kRequestHostFormat, 0, payload, sizeof payload);
}

int gsusb_set_termination(gsusb_device *device, std::uint8_t channel, bool on)
{
    if (!device || !hasTermination(device))
        return GSUSB_ERROR_NOT_FOUND;
    if (!validChannel(channel))
        return GSUSB_ERROR_INVALID_PARAM;
    std::uint8_t payload[gsusb::kWordSize];
    gsusb::putLe32(payload, on ? 1 : 0);
    return controlOut(device, gsusb::kRequestSetTermination, channel, payload, sizeof payload);
}

int gsusb_get_termination(gsusb_device *device, std::uint8_t channel, bool *on)
{
    if (!device || !on || !hasTermination(device))
        return GSUSB_ERROR_NOT_FOUND;
    if (!validChannel(channel))
        return GSUSB_ERROR_INVALID_PARAM;
    std::uint8_t answer[gsusb::kWordSize] = {};
    const int r = usb_control_in(&device->usb, gsusb::kRequestGetTermination, channel, answer,
        sizeof answer, gsusb::kControlTimeoutMs);
    if (r < 0)
        return r;
    if (r != int(sizeof answer))
        return GSUSB_ERROR_NOT_FOUND;
    *on = gsusb::getLe32(answer) != 0;
    return GSUSB_SUCCESS;
}

int gsusb_get_timestamp(gsusb_device *device, std::uint32_t *out)
{
    if (!device || !out)
        return GSUSB_ERROR_NOT_FOUND;
    std::uint8_t answer[gsusb::kWordSize] = {};
    const int r = usb_control_in(
        &device->usb, gsusb::kRequestTimestamp, 0, answer, sizeof answer, gsusb::kControlTimeoutMs);
    if (r < 0)
        return r;
    if (r != int(sizeof answer))
        return GSUSB_ERROR_NOT_FOUND;
    *out = gsusb::getLe32(answer);
    return GSUSB_SUCCESS;
}

int gsusb_start(gsusb_device *device, std::uint8_t channel, std::uint32_t flags)
{
    if (!device || !validChannel(channel) || !(device->configuredMask & channelBit(channel)))
        return GSUSB_ERROR_INVALID_PARAM;

    bool ringCreated = false;
    {
        MutexLocker locker(device->lock);
        if (!device->rings[channel]) {
            device->rings[channel] = ReceiveRing::create();
            if (!device->rings[channel])
                return GSUSB_ERROR_NO_MEM;
            ringCreated = true;
            device->shortFrames[channel] = 0;
        }
    }

    // A reset first: firmware that clears a channel's queues on reset then drops frames an
    // earlier session left behind (a crash, a kill), which a start alone would send. Older
    // firmware keeps them whatever the host does. Its status does not matter: the start
    // request says whether the channel runs.
    sendMode(device, channel, gsusb::kModeReset, 0);
    gsusb_send_forget(device, channel);
    // Frames left from the earlier session (at most one already on the USB endpoint after the
    // reset) are read and dropped before the start.
    if (!gsusb_receive_running(device))
        flushStaleFrames(device);

    int r = sendMode(device, channel, gsusb::kModeStart, flags);
    if (r < 0) {
        if (ringCreated)
            freeRing(device, channel);
        return r;
    }

    {
        MutexLocker locker(device->lock);
        device->modeFlags[channel] = flags;
    }
    device->frameSize[channel].store(
        std::uint8_t(gsusb::frameSizeForMode(flags)), std::memory_order_relaxed);

    std::uint32_t ignored = 0;
    gsusb_get_timestamp(device, &ignored);

    r = gsusb_receive_start(device);
    if (r < 0) {
        sendMode(device, channel, gsusb::kModeReset, 0);
        device->configuredMask &= std::uint8_t(~channelBit(channel));
        device->frameSize[channel].store(gsusb::kFrameSizeClassic, std::memory_order_relaxed);
        freeRing(device, channel);
        return r;
    }
    device->startedMask |= channelBit(channel);
    return GSUSB_SUCCESS;
}

int gsusb_stop(gsusb_device *device, std::uint8_t channel)
{
    if (!device || !validChannel(channel))
        return GSUSB_ERROR_NOT_FOUND;
    device->startedMask &= std::uint8_t(~channelBit(channel));
    if (device->startedMask == 0 && gsusb_receive_running(device))
        gsusb_receive_stop(device);
    freeRing(device, channel);
    const int r = sendMode(device, channel, gsusb::kModeReset, 0);
    gsusb_send_forget(device, channel);
    device->configuredMask &= std::uint8_t(~channelBit(channel));
    return r;
}

