// Values: status names, version, timing arithmetic and the accessors of an event record.

#include "gsusb.h"

#include "canfdlength.h"

#include <cstring>

namespace {

// True only for a non-null event whose identifier word carries the error flag. The error accessors
// below rely on it, so a data frame, an echo or a null event gives them neutral results.
bool isErrorReport(const gsusb_event *event)
{
    return event && (event->frame.can_id & gsusb::kIdErrorFlag);
}

} // namespace

// Each listed status code maps to a fixed string literal that the caller never frees. Any other
// value, positive ones included, reads as "Unknown error".
const char *gsusb_strerror(int code)
{
    switch (code) {
    case GSUSB_SUCCESS:
        return "Success";
    case GSUSB_ERROR_NOT_FOUND:
        return "Device not found";
    case GSUSB_ERROR_ACCESS:
        return "Access denied";
    case GSUSB_ERROR_IO:
        return "I/O error";
    case GSUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case GSUSB_ERROR_NO_MEM:
        return "Out of memory";
    case GSUSB_ERROR_PIPE:
        return "Pipe error";
    case GSUSB_ERROR_TIMEOUT:
        return "Timeout";
    case GSUSB_ERROR_OVERFLOW:
        return "Overflow";
    case GSUSB_ERROR_INTERRUPTED:
        return "Interrupted";
    case GSUSB_ERROR_NO_ENDPOINT:
        return "Device has no such endpoint";
    default:
        return "Unknown error";
    }
}

const char *gsusb_version()
{
    return "1.3.0";
}

void gsusb_frame_init(gsusb_event *event)
{
    // The whole record is zeroed, host time and timestamp included; a null event is ignored.
    if (event)
        std::memset(event, 0, sizeof *event);
}

// A bit is one sync quantum plus the three segments, and the rate is the clock divided by quanta
// times prescaler, rounded to nearest. For example, 48 MHz with brp 6, prop 1, seg1 12 and seg2 2
// gives 16 quanta, a divisor of 96 and 500000 bit/s; the sample point is (14*1000 + 8) / 16 = 875
// permille. A null timing, a zero prescaler or a zero clock reports 0 for both, and 64-bit
// arithmetic keeps the product from overflowing.
void gsusb_timing_to_rate(const gsusb_timing *timing, std::uint32_t clockHz, std::uint32_t *bitrate,
    std::uint32_t *samplePointPermille)
{
    std::uint32_t rate = 0;
    std::uint32_t samplePoint = 0;
    if (timing) {
        const std::uint64_t tq = 1ull + timing->prop_seg + timing->phase_seg1 + timing->phase_seg2;
        const std::uint64_t brp = timing->brp;
        if (brp != 0 && clockHz != 0) {
            const std::uint64_t divisor = tq * brp;
            rate = std::uint32_t((clockHz + divisor / 2) / divisor);
            samplePoint = std::uint32_t(
                ((1ull + timing->prop_seg + timing->phase_seg1) * 1000 + tq / 2) / tq);
        }
    }
    if (bitrate)
        *bitrate = rate;
    if (samplePointPermille)
        *samplePointPermille = samplePoint;
}

int gsusb_event_kind(const gsusb_event *event)
{
    if (!event)
        return GSUSB_EVENT_NONE;
    // The error flag is tested first, so an error report is never classed as an echo whatever its
    // echo id. Among other frames, only the all-ones echo id marks a received frame; any other id
    // is an echo of a sent one.
    if (event->frame.can_id & gsusb::kIdErrorFlag)
        return GSUSB_EVENT_ERROR;
    return event->frame.echo_id == gsusb::kEchoIdReceived ? GSUSB_EVENT_FRAME : GSUSB_EVENT_ECHO;
}

std::uint32_t gsusb_frame_id(const gsusb_event *event)
{
    // Drops the three flag bits; for an error report the result is its class bits.
    return event ? event->frame.can_id & gsusb::kIdMask : 0;
}

bool gsusb_frame_is_extended(const gsusb_event *event)
{
    return event && (event->frame.can_id & gsusb::kIdExtendedFlag);
}

bool gsusb_frame_is_remote(const gsusb_event *event)
{
    return event && (event->frame.can_id & gsusb::kIdRemoteFlag);
}

bool gsusb_frame_is_fd(const gsusb_event *event)
{
    return event && (event->frame.flags & gsusb::kFrameFlagFd);
}

bool gsusb_frame_is_brs(const gsusb_event *event)
{
    return event && (event->frame.flags & gsusb::kFrameFlagBrs);
}

bool gsusb_frame_is_esi(const gsusb_event *event)
{
    // ESI only counts on an FD frame, so the bit set on a classic frame reads as false.
    return event && (event->frame.flags & gsusb::kFrameFlagFd)
        && (event->frame.flags & gsusb::kFrameFlagEsi);
}

bool gsusb_frame_overflow(const gsusb_event *event)
{
    return event && (event->frame.flags & gsusb::kFrameFlagOverflow);
}

std::uint8_t gsusb_frame_length(const gsusb_event *event)
{
    if (!event)
        return 0;
    const std::uint8_t dlc = event->frame.can_dlc;
    const std::uint8_t length = canfd::dlcToLength(dlc);
    // Classic CAN allows DLC codes 9 to 15, all meaning 8 data bytes; only an FD frame has
    // more.
    if (!(event->frame.flags & gsusb::kFrameFlagFd) && length > gsusb::kClassicDataSize)
        return gsusb::kClassicDataSize;
    return length;
}

std::uint64_t gsusb_frame_host_time(const gsusb_event *event)
{
    return event ? event->host_time_us : 0;
}

std::uint32_t gsusb_error_class(const gsusb_event *event)
{
    // Zero means either no error report or one with no class bits set.
    return isErrorReport(event) ? event->frame.can_id & gsusb::kIdMask : 0;
}

// Bus-off wins over everything. The controller byte is read only when the controller class bit is
// set, and there passive beats warning, which beats active. For example, class 0x04 with status
// 0x18 (RX passive plus TX warning) gives PASSIVE.
int gsusb_error_state(const gsusb_event *event)
{
    if (!isErrorReport(event))
        return GSUSB_STATE_UNCHANGED;
    const std::uint32_t errorClass = event->frame.can_id & gsusb::kIdMask;
    if (errorClass == 0)
        return GSUSB_STATE_UNCHANGED;
    if (errorClass & gsusb::kErrorClassBusOff)
        return GSUSB_STATE_BUS_OFF;
    if (!(errorClass & gsusb::kErrorClassController))
        return GSUSB_STATE_UNCHANGED;
    const std::uint8_t status = event->frame.data[gsusb::kErrorByteController];
    if (status & (gsusb::kControllerRxPassive | gsusb::kControllerTxPassive))
        return GSUSB_STATE_PASSIVE;
    if (status & (gsusb::kControllerRxWarning | gsusb::kControllerTxWarning))
        return GSUSB_STATE_WARNING;
    if (status & gsusb::kControllerActive)
        return GSUSB_STATE_ACTIVE;
    return GSUSB_STATE_UNCHANGED;
}

bool gsusb_error_counters(const gsusb_event *event, std::uint8_t *tx, std::uint8_t *rx)
{
    // On false both outputs are left untouched; a null output pointer is skipped.
    if (!isErrorReport(event))
        return false;
    if (tx)
        *tx = event->frame.data[gsusb::kErrorByteTxCounter];
    if (rx)
        *rx = event->frame.data[gsusb::kErrorByteRxCounter];
    return true;
}

bool gsusb_error_rx_overflow(const gsusb_event *event)
{
    // The class bit is tested on the raw identifier word; it lies inside kIdMask, so this matches
    // testing the error class.
    return isErrorReport(event) && (event->frame.can_id & gsusb::kErrorClassController)
        && (event->frame.data[gsusb::kErrorByteController] & gsusb::kControllerRxOverflow);
}

std::uint8_t gsusb_error_device_losses(const gsusb_event *event)
{
    // Byte 5 of an error report; 0 for any other event.
    return isErrorReport(event) ? event->frame.data[gsusb::kErrorByteDeviceLosses] : 0;
}
