#pragma once

// va-zor-ezoz: the program's transport library for gs_usb CAN adapters, a thin layer over
// libusb-1.0. It finds adapters, opens them, issues the gs_usb control requests, starts and
// stops channels, sends frames, and receives frames asynchronously into per-channel rings that
// a reader drains with a short wait. Plain structures and functions returning status codes;
// nothing throws.
//
// Threads: gsusb_init starts one event thread per context; every receive completion runs inside
// libusb event handling (normally on that thread). gsusb_open, gsusb_close, gsusb_start and
// gsusb_stop are called from one thread at a time; gsusb_send may be called from several
// threads at once; one reader per channel calls gsusb_read.

#include "gsusbprotocol.h"

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
    "host frames are read and written in place; the wire is little-endian");

// Status codes. Keep gsusb_strerror in step with this table.
enum gsusb_status : int {
    GSUSB_SUCCESS = 0,
    GSUSB_ERROR_NOT_FOUND = -1,
    GSUSB_ERROR_ACCESS = -2,
    GSUSB_ERROR_IO = -3,
    GSUSB_ERROR_INVALID_PARAM = -4,
    GSUSB_ERROR_NO_MEM = -5,
    GSUSB_ERROR_PIPE = -6,
    GSUSB_ERROR_TIMEOUT = -7,
    GSUSB_ERROR_OVERFLOW = -8,
    GSUSB_ERROR_INTERRUPTED = -9,
    GSUSB_ERROR_NO_ENDPOINT = -10,
    GSUSB_ERROR_OTHER = -99,
};

inline constexpr int GSUSB_MAX_CHANNELS = 8;
inline constexpr int GSUSB_RX_TRANSFERS = 32;
inline constexpr int GSUSB_TX_TRANSFERS = 8; // USB transfers to the adapter at most
// Frames a channel has in flight at most: sent to the adapter and not yet echoed back. The echo
// ids 0 to 9 name them. A board's frame buffers are one pool for all its channels, so a channel
// whose frames cannot leave (nobody acknowledges) must not take them all.
inline constexpr int GSUSB_TX_ECHOES = 10;
inline constexpr unsigned GSUSB_SEND_WAIT_MS = 20; // longest wait of one gsusb_send
// Per channel: 327 ms of a saturated CAN FD bus (100000 frames/s), so a reader that a busy
// machine keeps off the CPU for a quarter of a second loses nothing. About 3 MB per channel.
inline constexpr int GSUSB_RING_RECORDS = 32768;
inline constexpr int GSUSB_MAX_SCAN_RECORDS = 64;

struct gsusb_context;
struct gsusb_device;

// One adapter found by gsusb_scan. Text fields are always NUL-terminated.
struct gsusb_device_info
{
    char path[256]; // "bus:address"
    char manufacturer[64]; // empty when unreadable
    char product[64];
    char serial[64];
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    std::uint8_t bus;
    std::uint8_t address;
    std::uint8_t channel_count; // 0 from the scan
    std::uint32_t sw_version; // 0 from the scan
    std::uint32_t hw_version; // 0 from the scan
    std::uint16_t in_endpoint_mask; // bit n: the active configuration has IN endpoint n
    std::uint16_t out_endpoint_mask; // bit n: it has OUT endpoint n
};

// Bit-timing constants of a channel. The data-phase words are 0 when the adapter only offers
// the plain form.
struct gsusb_bt_const
{
    std::uint32_t feature;
    std::uint32_t fclk_can;
    std::uint32_t tseg1_min;
    std::uint32_t tseg1_max;
    std::uint32_t tseg2_min;
    std::uint32_t tseg2_max;
    std::uint32_t sjw_max;
    std::uint32_t brp_min;
    std::uint32_t brp_max;
    std::uint32_t brp_inc;
    std::uint32_t dtseg1_min;
    std::uint32_t dtseg1_max;
    std::uint32_t dtseg2_min;
    std::uint32_t dtseg2_max;
    std::uint32_t dsjw_max;
    std::uint32_t dbrp_min;
    std::uint32_t dbrp_max;
    std::uint32_t dbrp_inc;
};

// Nominal or data-phase bit timing, in time quanta.
struct gsusb_timing
{
    std::uint32_t prop_seg;
    std::uint32_t phase_seg1;
    std::uint32_t phase_seg2;
    std::uint32_t sjw;
    std::uint32_t brp;
};

// The host frame as it travels on the bulk endpoints, in its largest (FD + time stamp) form.
// A classic frame with a hardware time stamp carries the stamp in data[8..11] on the wire; a
// received record has it moved to timestamp_us.
struct gsusb_host_frame
{
    std::uint32_t echo_id;
    std::uint32_t can_id;
    std::uint8_t can_dlc;
    std::uint8_t channel;
    std::uint8_t flags;
    std::uint8_t reserved;
    std::uint8_t data[64];
    std::uint32_t timestamp_us;
};
static_assert(sizeof(gsusb_host_frame) == gsusb::kFrameSizeMax);

// What a read delivers: the host frame and its arrival time on this host (microseconds of the
// monotonic clock).
struct gsusb_event
{
    gsusb_host_frame frame;
    std::uint64_t host_time_us;
};

// Kinds reported by gsusb_event_kind.
inline constexpr int GSUSB_EVENT_NONE = 0;
inline constexpr int GSUSB_EVENT_FRAME = 1;
inline constexpr int GSUSB_EVENT_ECHO = 2;
inline constexpr int GSUSB_EVENT_ERROR = 3;

// Controller states reported by gsusb_error_state.
inline constexpr int GSUSB_STATE_UNCHANGED = 0;
inline constexpr int GSUSB_STATE_ACTIVE = 1;
inline constexpr int GSUSB_STATE_WARNING = 2;
inline constexpr int GSUSB_STATE_PASSIVE = 3;
inline constexpr int GSUSB_STATE_BUS_OFF = 4;

// ---- Library ----------------------------------------------------------------------------

// Creates a context and starts its event thread. 0; -1 for a null out pointer or when the
// context cannot be allocated; -5 when libusb's context holder cannot be allocated; the mapped
// libusb error when libusb cannot be initialised. When the thread cannot be created the context
// is still returned (with 0) but nothing services asynchronous transfers.
int gsusb_init(gsusb_context **out);

// Stops the event thread (waking it, waiting at most 1000 ms) and releases the context.
// Null does nothing. Devices must have been closed before.
void gsusb_exit(gsusb_context *context);

// Lists the gs_usb adapters (vendor 0x1D50, product 0x606F or 0x6070) in bus order, at most 64.
// The caller frees *records with gsusb_free_records. 0; -1 for null arguments or when the
// array cannot be allocated; the mapped listing error.
int gsusb_scan(gsusb_context *context, gsusb_device_info **records, std::size_t *count);
void gsusb_free_records(gsusb_device_info *records);

// ---- Device -----------------------------------------------------------------------------

// Opens the adapter at record->path, claims interface 0 (detaching a kernel driver that holds
// it, which libusb gives back on release) and reads the device configuration. 0; -1 for null
// arguments, allocation failure, a failed or short device-configuration answer, or no device at
// that path; -4 for a path that is not "bus:address"; the mapped error of opening or claiming.
int gsusb_open(gsusb_context *context, const gsusb_device_info *record, gsusb_device **out);

// Stops every started channel, releases the interface, closes the adapter and frees the
// device. 0; -1 for null.
int gsusb_close(gsusb_device *device);

// 0; -1 for null arguments.
int gsusb_channel_count(const gsusb_device *device, std::uint8_t *count);
// Software and hardware version from the device configuration. 0; -1 for null arguments.
int gsusb_versions(
    const gsusb_device *device, std::uint32_t *sw_version, std::uint32_t *hw_version);

// Reads the extended constants, falling back to the plain form (data-phase words 0), and
// keeps a copy whose feature word gates the termination requests. 0; -1 for null arguments;
// -4 for a channel of 8 or more; the plain request's mapped error.
int gsusb_get_bt_const(gsusb_device *device, std::uint8_t channel, gsusb_bt_const *out);

// Nominal bit timing; on success the channel counts as configured. 0; -1 for null arguments;
// -4 for a channel of 8 or more; -3 when the adapter took fewer bytes than sent; mapped error.
int gsusb_set_bittiming(gsusb_device *device, std::uint8_t channel, const gsusb_timing *timing);
// Data-phase bit timing. Codes as gsusb_set_bittiming.
int gsusb_set_data_bittiming(
    gsusb_device *device, std::uint8_t channel, const gsusb_timing *timing);
// Host-format handshake (bytes EF BE 00 00). 0; -1 for null; -3 short; mapped error.
int gsusb_host_format(gsusb_device *device);
// 0; -1 for null or without the termination feature in the last constants read; -4 for a
// channel of 8 or more; -3 short; mapped error.
int gsusb_set_termination(gsusb_device *device, std::uint8_t channel, bool on);
// 0 with *on = resistor connected; -1 for null arguments, without the termination feature, or
// for an answer that is not exactly 4 bytes; -4 for a channel of 8 or more; mapped error.
int gsusb_get_termination(gsusb_device *device, std::uint8_t channel, bool *on);
// The adapter's 32-bit microsecond counter. 0; -1 for null arguments or an answer that is not
// exactly 4 bytes; mapped error.
int gsusb_get_timestamp(gsusb_device *device, std::uint32_t *out);

// Starts a channel whose nominal timing was accepted. The channel is reset first (firmware that
// clears its queues on reset then drops frames an earlier session left behind), and the first
// started channel of a device flushes stale frames and starts the 32 receive transfers. 0; -4 for null, a channel of 8 or
// more or a channel without accepted timing (no USB traffic then); -5 when the ring cannot be
// allocated or the transfers cannot be created; the mode request's or the submission's error.
int gsusb_start(gsusb_device *device, std::uint8_t channel, std::uint32_t flags);
// Stops a channel; the last started channel also stops reception. Returns the status of the
// mode "reset" request; -1 for null or a channel of 8 or more.
int gsusb_stop(gsusb_device *device, std::uint8_t channel);

// Sends the record's host frame on the channel with the channel's frame size, as one
// asynchronous transfer, under a free echo id of the channel (the record's own echo id is
// replaced). A frame counts as sent only when its echo comes back (gsusb_read delivers it as a
// GSUSB_EVENT_ECHO); until then it is in flight, at most GSUSB_TX_ECHOES per channel. Safe to
// call from several threads. Waits at most GSUSB_SEND_WAIT_MS in all: while the channel has
// GSUSB_TX_ECHOES frames in flight or all GSUSB_TX_TRANSFERS transfers are queued, the wait is
// for a free one and on timeout the frame is not queued at all; when the adapter does not take
// the frame by then (its buffers are full), -7 is returned and the frame stays queued whole and
// in flight; it still goes out if the adapter takes it later (gsusb_tx_late counts those, and
// its echo still comes). 0; -1 for null arguments, a channel of 8 or more, or a closing device;
// -3 for a short write; -7 as above; the mapped error of the transfer.
int gsusb_send(gsusb_device *device, std::uint8_t channel, const gsusb_event *event);

// Takes the oldest event of the channel, waiting at most once for at most timeout_ms (1 ms when
// 0). While no channel is started it reads the bulk endpoint synchronously instead. 0; -7 when
// nothing arrived (or only a transfer too short for its frame, counted by gsusb_rx_short); -1
// for null arguments or a channel of 8 or more, and once the ring is empty after the adapter was
// unplugged (nothing more can arrive); mapped error of the synchronous read.
int gsusb_read(gsusb_device *device, std::uint8_t channel, gsusb_event *out, unsigned timeout_ms);
// The same for up to max events at once, taken oldest first under one hold of the device lock
// (the reader does not pay a lock and a wake-up per record). Returns how many were taken (1 to
// max), or what gsusb_read returns when it takes none (-7, -1, ...). While no channel is started
// it takes one event as gsusb_read does.
int gsusb_read_many(gsusb_device *device, std::uint8_t channel, gsusb_event *out, unsigned max,
    unsigned timeout_ms);

// Frames of the channel that gsusb_send reported as not taken (-7) and the adapter took later.
// 0; -1 for null arguments or a channel of 8 or more.
int gsusb_tx_late(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Frames of the channel sent and not yet echoed. 0; -1 for null arguments or a channel of 8
// or more.
int gsusb_tx_in_flight(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Frames of the channel that were still in flight when it was stopped (their echo never came,
// so they were never confirmed sent), summed since the device was opened. 0; -1 for null
// arguments or a channel of 8 or more.
int gsusb_tx_unconfirmed(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Echoes whose id named no frame in flight on their channel (dropped, not delivered), summed
// since the device was opened. 0; -1 for null arguments or a channel of 8 or more.
int gsusb_tx_unknown_echoes(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Records the channel's ring dropped because it was full; 0 while receive is not running.
// 0; -1 for null arguments or a channel of 8 or more.
int gsusb_rx_dropped(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Transfers dropped because they were shorter than the frame they carry (a header, its data
// bytes, and its stamp when the channel runs with hardware time stamps): those of this channel
// since it started, plus those too short to name any channel since reception started.
// 0; -1 for null arguments or a channel of 8 or more.
int gsusb_rx_short(gsusb_device *device, std::uint8_t channel, std::uint64_t *count);
// Completed frames that had no ring to go to (channel byte of 8 or more, or channel not
// started) since reception started. 0; -1 for null arguments.
int gsusb_rx_unroutable(gsusb_device *device, std::uint64_t *count);

// ---- Values -----------------------------------------------------------------------------

void gsusb_frame_init(gsusb_event *event);
const char *gsusb_strerror(int code);
const char *gsusb_version();
// Bit rate (rounded) and sample point in per mille (rounded) of a timing at a controller
// clock; both 0 when the timing or the clock is 0.
void gsusb_timing_to_rate(const gsusb_timing *timing, std::uint32_t clock_hz,
    std::uint32_t *bitrate, std::uint32_t *sample_point_permille);

int gsusb_event_kind(const gsusb_event *event);
std::uint32_t gsusb_frame_id(const gsusb_event *event);
bool gsusb_frame_is_extended(const gsusb_event *event);
bool gsusb_frame_is_remote(const gsusb_event *event);
bool gsusb_frame_is_fd(const gsusb_event *event);
bool gsusb_frame_is_brs(const gsusb_event *event);
bool gsusb_frame_is_esi(const gsusb_event *event);
bool gsusb_frame_overflow(const gsusb_event *event);
std::uint8_t gsusb_frame_length(const gsusb_event *event);
std::uint64_t gsusb_frame_host_time(const gsusb_event *event);
std::uint32_t gsusb_error_class(const gsusb_event *event);
int gsusb_error_state(const gsusb_event *event);
bool gsusb_error_counters(const gsusb_event *event, std::uint8_t *tx, std::uint8_t *rx);
bool gsusb_error_rx_overflow(const gsusb_event *event);
std::uint8_t gsusb_error_device_losses(const gsusb_event *event);
