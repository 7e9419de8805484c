#pragma once

// The device handle behind gsusb_device: one per open adapter, shared by all its channels.

#include "gsusb.h"
#include "receivering.h"
#include "threadsafety.h"
#include "usbtransport.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

struct gsusb_device
{
    UsbHandle usb;
    char path[256] = {};
    std::uint8_t channelCount = 0;
    std::uint32_t softwareVersion = 0;
    std::uint32_t hardwareVersion = 0;

    // Touched only by the thread that opens, starts, stops and closes (one at a time).
    gsusb_bt_const constants = {}; // last constants read; the feature word gates termination
    std::uint8_t configuredMask = 0; // bit n: nominal timing accepted for channel n
    std::uint8_t startedMask = 0; // bit n: channel n started
    std::array<UsbTransfer *, GSUSB_RX_TRANSFERS> transfers = {};

    // Host frame size per channel; read by every sending thread.
    std::array<std::atomic<std::uint8_t>, GSUSB_MAX_CHANNELS> frameSize;

    // The receive side: the completion handler (event thread), the readers and the
    // start/stop thread meet under this lock.
    Mutex lock;
    std::array<std::uint32_t, GSUSB_MAX_CHANNELS> modeFlags GUARDED_BY(lock) = {};
    std::array<std::unique_ptr<ReceiveRing>, GSUSB_MAX_CHANNELS> rings GUARDED_BY(lock);
    // Signalled after each record stored in the channel's ring and when the ring goes away.
    std::array<std::condition_variable, GSUSB_MAX_CHANNELS> ringChanged;
    bool receiveRunning GUARDED_BY(lock) = false; // the transfers are set up and submitted
    bool stopping GUARDED_BY(lock) = false; // completions must not resubmit
    int inFlight GUARDED_BY(lock) = 0; // transfers submitted and not yet retired
    bool gone GUARDED_BY(lock) = false; // a receive transfer found the adapter unplugged
    std::uint64_t unroutable GUARDED_BY(lock) = 0;
    // Transfers shorter than the frame they carry, dropped: per channel since the channel
    // started, and those too short to name a channel since reception started.
    std::array<std::uint64_t, GSUSB_MAX_CHANNELS> shortFrames GUARDED_BY(lock) = {};
    std::uint64_t shortNameless GUARDED_BY(lock) = 0;

    // The send side (gsusbsend.cpp): a few asynchronous bulk-OUT transfers, each carrying one
    // whole frame. A sender waits a bounded time for its transfer; one that is not taken by
    // then stays queued (it is never cancelled half-way through a frame) and its slot is busy
    // until the adapter takes it.
    struct SendSlot
    {
        gsusb_device *device = nullptr;
        UsbTransfer *transfer = nullptr;
        bool busy = false; // submitted and not yet finished, or finished and not yet collected
        bool done = false;
        bool abandoned = false; // its sender gave up waiting
        int status = 0;
        int actual = 0;
        std::uint8_t channel = 0;
        std::uint8_t echoId = 0;
    };
    Mutex sendLock;
    std::condition_variable sendChanged; // a slot finished or the device is closing
    std::array<SendSlot, GSUSB_TX_TRANSFERS> sendSlots GUARDED_BY(sendLock);
    bool sendClosing GUARDED_BY(sendLock) = false;
    // Per channel, bit n: the frame sent with echo id n is in flight (not echoed yet).
    std::array<std::uint16_t, GSUSB_MAX_CHANNELS> echoesInFlight GUARDED_BY(sendLock) = {};
    std::array<std::uint64_t, GSUSB_MAX_CHANNELS> unconfirmed GUARDED_BY(sendLock) = {};
    std::array<std::uint64_t, GSUSB_MAX_CHANNELS> unknownEchoes GUARDED_BY(sendLock) = {};
    // Frames given up on by their sender that the adapter took later, per channel.
    std::array<std::atomic<std::uint64_t>, GSUSB_MAX_CHANNELS> lateSends = {};
};

// Receive side (gsusbreceive.cpp).

// Sets up and submits the 32 receive transfers unless they are running. 0; -5 when they cannot
// be created; the submission error when not one could be submitted.
int gsusb_receive_start(gsusb_device *device);
// Cancels the receive transfers, waits (at most 100 x 10 ms) for them to retire and frees them.
void gsusb_receive_stop(gsusb_device *device);
bool gsusb_receive_running(gsusb_device *device);
// Send side (gsusbsend.cpp). An echo of the channel came back: frees its echo id. False for an
// echo id nothing is in flight under (counted; the echo is dropped).
bool gsusb_send_echoed(gsusb_device *device, std::uint8_t channel, std::uint32_t echoId);
// The channel was reset: what was in flight will not be echoed any more; it counts as
// unconfirmed.
void gsusb_send_forget(gsusb_device *device, std::uint8_t channel);
// Send side (gsusbsend.cpp). Waits (at most 100 x 10 ms) for queued sends to finish after the
// channels were reset, cancels what is left and frees the transfers.
void gsusb_send_drain(gsusb_device *device);

// Bytes a transfer must hold for its frame to be taken, on a channel running with these mode
// flags: a received frame its header, its data bytes and, with hardware time stamps, its stamp;
// an error report its 8 data bytes; an echo its header.
int gsusb_frame_bytes_needed(const gsusb_event &event, std::uint32_t modeFlags);

// Moves a classic frame's hardware time stamp (sent right after the 8 data bytes) to the
// time-stamp field, for a channel running with these mode flags.
void gsusb_place_timestamp(gsusb_host_frame &frame, std::uint32_t modeFlags);
