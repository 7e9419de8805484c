#pragma once

// A simulated gs_usb adapter: the USB device (descriptors, interfaces, endpoints) and its
// firmware (control requests, channels, time stamp counter, echoes, the frames it passes to the
// host). Tests create one, plug it into the simulated USB host, drive the transport library
// against it through the simulated libusb, and read back what it saw.
//
// Every public function may be called from any thread.

#include "simtypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <libusb.h>

class SimulatedCanBus;

class SimulatedAdapter : public std::enable_shared_from_this<SimulatedAdapter>
{
public:
    enum class Holder {
        None,
        OpenFails, // another program has the device open exclusively: opening is refused
        ClaimFails, // another program claimed interface 0: opening works, claiming is refused
    };

    static std::shared_ptr<SimulatedAdapter> create(SimulatedAdapterConfig config = {});
    ~SimulatedAdapter();
    SimulatedAdapter(const SimulatedAdapter &) = delete;
    SimulatedAdapter &operator=(const SimulatedAdapter &) = delete;

    const SimulatedAdapterConfig &config() const { return cfg; }

    // ---- USB presence ----
    // Plugs the adapter in; address 0 picks the next free one. A plug is a power-up: every
    // channel is reset and a kernel driver (when configured) binds again.
    void plug(std::uint8_t bus = 1, std::uint8_t address = 0);
    // Pulls the adapter out: transfers in flight complete with "no device", open handles stay
    // but every further call on them fails with "no device". Stops the stream.
    void unplug();
    bool isPlugged() const;
    std::uint8_t busNumber() const;
    std::uint8_t deviceAddress() const;
    std::string path() const; // "bus:address"

    void setHolder(Holder holder);
    bool kernelDriverBound() const;
    int kernelDriverDetaches() const;
    int kernelDriverAttaches() const;
    bool interfaceClaimed(int number = 0) const;
    int openHandles() const;

    // ---- Firmware state ----
    std::uint32_t timestampCounter() const;
    // Sets the 32-bit microsecond counter (it keeps running unless frozen).
    void setTimestampCounter(std::uint32_t value);
    void freezeTimestampCounter(bool frozen);
    bool channelStarted(std::uint8_t channel) const;
    std::uint32_t channelFlags(std::uint8_t channel) const;
    std::optional<SimTiming> bitTiming(std::uint8_t channel) const;
    std::optional<SimTiming> dataBitTiming(std::uint8_t channel) const;
    bool termination(std::uint8_t channel) const;
    std::optional<std::uint32_t> hostFormat() const;

    // ---- Frames to the host ----
    // A frame arriving from the bus on a channel, sized by its own FD flag. False when the
    // channel is not started, the frame is FD on a classic channel, or no frame buffer is free
    // (the firmware then loses it without a report, unless configured to report losses).
    bool injectFrame(std::uint8_t channel, const SimCanFrame &frame);
    int injectBurst(std::uint8_t channel, const std::vector<SimCanFrame> &frames);
    bool injectErrorReport(std::uint8_t channel, const SimErrorReport &report);
    // Raw bytes on the IN endpoint, whatever they hold (any length up to 128).
    void injectRaw(const std::vector<std::uint8_t> &bytes);
    // The next IN transfer completes with this status and no data.
    void injectInError(libusb_transfer_status status);
    // Frames waiting in the adapter for an IN transfer, and IN transfers waiting for frames.
    std::size_t queuedToHost() const;
    std::size_t pendingInTransfers() const;
    std::uint64_t framesToHost() const; // frames handed to IN transfers
    std::uint16_t lastFrameSizeToHost() const; // bytes of the frame handed over last
    std::uint64_t framesLostInAdapter() const; // dropped because no frame buffer was free
    std::uint64_t framesLostInAdapter(std::uint8_t channel) const;
    // Frame buffers of the board's pool not in use (SIZE_MAX with an unlimited pool); the pool
    // is shared by all channels.
    std::size_t freeBuffers(std::uint8_t channel) const;
    // The adapter takes no bulk OUT data while busy (as when its frame buffers are exhausted);
    // waiting transfers are taken once it is not.
    void setOutEndpointBusy(bool busy);
    // A host session that ended without a reset (a crash, a kill) left these frames in the
    // channel's send queue; the channel stays started as that session left it.
    void leaveFramesOfEarlierSession(std::uint8_t channel, const std::vector<SimCanFrame> &frames);
    // Frames the channel holds for the bus: in its mailboxes and waiting for one.
    std::size_t pendingTransmit(std::uint8_t channel) const;
    // Bulk OUT transfers the adapter is not accepting yet (no free buffer).
    std::size_t waitingOutTransfers() const;

    // ---- Bus errors ----
    // The controller goes bus off: the bus-off report, and unless the host asked for
    // host-driven recovery, 100 ms later the restart report and the state report "active".
    void busOff(std::uint8_t channel);
    bool channelBusOff(std::uint8_t channel) const;

    // Generator thread.
    void startStream(const StreamSpec &spec);
    void stopStream();
    // Waits until a stream with a count has produced all of it.
    bool waitStreamFinished(std::chrono::milliseconds timeout);
    std::uint64_t streamed() const;

    // ---- Records ----
    std::vector<ControlRecord> controlRequests() const;
    std::vector<ControlRecord> controlRequests(std::uint8_t request) const;
    std::vector<SentFrame> sentFrames() const;
    std::size_t sentFrameCount() const;
    // Control requests plus bulk transfers submitted by the host.
    std::uint64_t usbTraffic() const;
    void clearRecords();

    // ---- Faults ----
    void setRequestFault(std::uint8_t request, RequestFault fault);
    void clearRequestFault(std::uint8_t request);
    void setSendFault(std::optional<RequestFault> fault);

    // ---- For the simulated libusb and bus (simulator sources only) ----
    // The caller holds sim::usb().lock.
    struct ControlOutcome
    {
        libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
        int actual = 0;
        bool park = false; // never answered
        bool vanish = false; // the adapter went away
        bool wait = false; // not accepted yet: the endpoint NAKs until a buffer is free
    };
    bool pluggedLocked() const { return plugged; }
    std::uint64_t sessionLocked() const { return session; }
    libusb_device *deviceForLocked(libusb_context *context);
    void dropContextLocked(libusb_context *context, std::vector<libusb_device *> &unref);
    bool holdsEndpointLocked(std::uint8_t endpoint) const;
    std::size_t interfaceCountLocked() const { return cfg.interfaces.size(); }
    Holder holderLocked() const { return holder; }
    bool kernelBoundLocked() const { return kernelBound; }
    void kernelDetachLocked();
    void kernelAttachLocked();
    libusb_device_handle *claimedByLocked(int number) const;
    void setClaimLocked(int number, libusb_device_handle *handle);
    void handleOpenedLocked(int delta) { handles += delta; }
    int openHandlesLocked() const { return handles; }
    ControlOutcome controlLocked(const libusb_control_setup &setup, unsigned char *data);
    ControlOutcome bulkOutLocked(std::uint8_t endpoint, const unsigned char *data, int length);
    // A bulk OUT transfer the adapter does not accept yet; it completes when a buffer frees up.
    void waitOutLocked(libusb_transfer *transfer);
    // Queues a bulk IN transfer or completes it from the adapter's queue.
    void submitInLocked(libusb_transfer *transfer);
    void parkLocked(libusb_transfer *transfer);
    // Takes a pending transfer off the adapter; false when it was not waiting here.
    bool withdrawLocked(libusb_transfer *transfer);
    void withdrawHandleLocked(libusb_device_handle *handle, std::vector<libusb_transfer *> &out);
    void unplugLocked();
    bool receiveFromBusLocked(std::uint8_t channel, const SimCanFrame &frame);
    void attachBusLocked(std::uint8_t channel, SimulatedCanBus *bus);
    // The channel takes part in the bus: started, not listen-only, not bus off.
    bool acknowledgesLocked(std::uint8_t channel) const;
    // Another node's state changed: frames held for the bus may leave now.
    void busChangedLocked(std::uint8_t channel);

private:
    using Clock = std::chrono::steady_clock;
    explicit SimulatedAdapter(SimulatedAdapterConfig config);

    struct Channel
    {
        bool started = false;
        std::uint32_t flags = 0;
        std::optional<SimTiming> timing;
        std::optional<SimTiming> dataTiming;
        bool termination = false;
        bool lostFrames = false; // the next frame to the host carries the overflow flag
        bool lossReportDue = false; // an error report with loss flags is owed to the host
        bool busOff = false;
        std::uint64_t lost = 0; // frames from the bus that found no buffer
        bool passiveReported = false; // unacknowledged sends drove the controller passive
        std::optional<Clock::time_point> recoverAt; // automatic bus-off recovery
        SimulatedCanBus *bus = nullptr;
    };
    struct InFrame
    {
        std::array<std::uint8_t, 128> bytes;
        std::uint16_t length = 0;
        int channel = -1; // the channel whose buffer it holds; -1: none
    };

    std::uint32_t counterLocked() const;
    Channel *channelLocked(std::uint16_t index);
    const Channel *channelLocked(std::uint16_t index) const;
    bool injectLocked(std::uint8_t channel, const SimCanFrame &frame);
    bool injectErrorLocked(std::uint8_t channel, const SimErrorReport &report);
    void enqueueLocked(const InFrame &frame, int channel);
    void deliverLocked(libusb_transfer *transfer, const InFrame &frame);
    void resetChannelsLocked();
    // Mode start or reset: the channel's queues are emptied; a frame already handed to the
    // USB endpoint (the head of the queue to the host) still goes out.
    void clearChannelQueuesLocked(std::uint8_t channel);
    std::size_t heldBuffersLocked(std::uint8_t channel) const;
    bool bufferFreeLocked(std::uint8_t channel) const;
    bool canLeaveLocked(std::uint8_t channel) const;
    // Moves frames from the send queue into free mailboxes (echoing each one) and puts
    // mailbox frames on the bus once something acknowledges them.
    void pumpTransmitLocked(std::uint8_t channel);
    void pumpChannelLocked(std::uint8_t channel);
    void acceptOutLocked(const unsigned char *data, int length);
    bool roomForOutLocked(const unsigned char *data, int length) const;
    void putOnBusLocked(std::uint8_t channel, const InFrame &frame);
    void noteUnacknowledgedLocked(std::uint8_t channel);
    void freshChannelLocked(Channel &channel);
    // Completes waiting bulk OUT transfers while buffers are free.
    void serviceWaitingOutLocked();
    void queueToHostLocked(std::uint8_t channel, InFrame frame);
    void noteLossLocked(std::uint8_t channel);
    void runTimers();
    std::optional<RequestFault> takeFaultLocked(std::optional<RequestFault> &slot);
    bool timingValidLocked(const SimTiming &timing, const SimTimingLimits &limits) const;
    void runStream(StreamSpec spec);

    const SimulatedAdapterConfig cfg;

    // Guarded by sim::usb().lock.
    bool plugged = false;
    std::uint64_t session = 0;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::vector<libusb_device *> devices; // one per context, for the current plug-in
    Holder holder = Holder::None;
    bool kernelBound = false;
    int detaches = 0;
    int attaches = 0;
    std::vector<libusb_device_handle *> claims;
    int handles = 0;

    std::vector<Channel> channels;
    std::optional<std::uint32_t> hostFormatValue;
    std::chrono::steady_clock::time_point counterEpoch;
    std::uint32_t counterBase = 0;
    bool counterFrozen = false;

    std::deque<InFrame> toHost;
    std::deque<libusb_transfer *> pendingIn; // bulk IN transfers on endpoint 0x81
    std::deque<libusb_transfer *> waitingOut; // bulk OUT transfers not accepted yet
    bool servicingOut = false;
    bool outBusy = false;
    bool pumping = false; // a transmit pump is running; a nested one only asks for another round
    bool pumpAgain = false;
    std::vector<std::deque<InFrame>> sendQueue; // per channel: accepted, waiting for a mailbox
    std::vector<std::deque<InFrame>> mailbox; // per channel: in the controller, unacknowledged
    std::vector<libusb_transfer *> parked; // transfers that are never answered
    std::deque<libusb_transfer_status> inErrors;
    std::uint64_t handedToHost = 0;
    std::uint16_t lastSizeToHost = 0;
    std::uint64_t lostInAdapter = 0;

    std::map<std::uint8_t, std::optional<RequestFault>> requestFaults;
    std::optional<RequestFault> sendFault;
    std::vector<ControlRecord> requests;
    std::vector<SentFrame> sent;
    std::uint64_t traffic = 0;

    std::thread streamThread; // owned by the test's thread that starts and stops it
    std::atomic<bool> streamStop { false };
    std::atomic<std::uint64_t> streamProduced { 0 };
    bool streamRunning = false; // guarded by the USB lock
    std::condition_variable streamRoom; // the queue to the host has room, or stop
    std::condition_variable streamDone;
    int roomWaiters = 0;

    std::thread timerThread; // the firmware's timers (bus-off recovery); joined on destruction
    std::condition_variable timerWake;
    bool timerStop = false;
};
