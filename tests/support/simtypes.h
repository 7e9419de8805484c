#pragma once

// Values exchanged with the simulated gs_usb adapter: frames put on its bus, error reports,
// what it recorded, and the faults and streams a test asks for. The simulator speaks the wire
// protocol on its own (it shares no code with the transport library), so a wrong constant on
// either side shows up in the tests.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Bit timing as the adapter stores it.
struct SimTiming
{
    std::uint32_t propSeg = 0;
    std::uint32_t phaseSeg1 = 0;
    std::uint32_t phaseSeg2 = 0;
    std::uint32_t sjw = 0;
    std::uint32_t brp = 0;
    bool operator==(const SimTiming &) const = default;
};

// Limits of one phase, in the order of the constants record.
struct SimTimingLimits
{
    std::uint32_t tseg1Min = 1;
    std::uint32_t tseg1Max = 256;
    std::uint32_t tseg2Min = 1;
    std::uint32_t tseg2Max = 128;
    std::uint32_t sjwMax = 128;
    std::uint32_t brpMin = 1;
    std::uint32_t brpMax = 512;
    std::uint32_t brpInc = 1;
};

// A frame on the CAN bus, before the adapter turns it into a host frame.
struct SimCanFrame
{
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    bool fd = false;
    bool brs = false;
    bool esi = false; // an FD frame from a node that is error passive (flag 0x08)
    // Sets the overflow flag on the host frame, but only on firmware that reports losses at all
    // (SimulatedAdapterConfig::reportsOverflow); common firmware never sets it.
    bool overflow = false;
    std::uint8_t length = 0;
    // The DLC code the controller received. Classic CAN allows 9 to 15, meaning 8 data bytes;
    // empty: the code of the length.
    std::optional<std::uint8_t> dlc;
    std::array<std::uint8_t, 64> data = {};
    // The adapter time stamp the frame carries; the running counter when empty.
    std::optional<std::uint32_t> timestamp;

    static SimCanFrame classic(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);
    static SimCanFrame fdFrame(std::uint32_t id, std::uint8_t length, bool brs = true);
};

// An error report in the SocketCAN error-frame convention.
struct SimErrorReport
{
    std::uint32_t errorClass = 0;
    std::array<std::uint8_t, 8> data = {};

    // Controller status (class 0x04) with status byte 1 and the error counters in bytes 6/7.
    static SimErrorReport controller(
        std::uint8_t status, std::uint8_t txErrors, std::uint8_t rxErrors);
};

// One vendor control request as the adapter saw it.
struct ControlRecord
{
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0; // wLength
    std::vector<std::uint8_t> data; // payload sent, or the answer given
    int result = 0; // bytes moved, or the libusb error the host saw
};

// One bulk OUT transfer the adapter received.
struct SentFrame
{
    std::uint8_t endpoint = 0;
    std::vector<std::uint8_t> bytes;

    std::uint32_t echoId() const { return word(0); }
    std::uint32_t canId() const { return word(4); }
    std::uint8_t dlc() const { return byte(8); }
    std::uint8_t channel() const { return byte(9); }
    std::uint8_t flags() const { return byte(10); }
    std::uint8_t dataByte(int i) const { return byte(12 + i); }
    std::uint8_t byte(std::size_t i) const { return i < bytes.size() ? bytes[i] : 0; }
    std::uint32_t word(std::size_t offset) const;
};

// How the adapter misbehaves on a request or a send.
struct RequestFault
{
    enum Kind {
        Stall, // the endpoint stalls (LIBUSB_ERROR_PIPE)
        Error, // the transfer fails (LIBUSB_ERROR_IO)
        Timeout, // never answered: the host's timeout ends it
        Short, // answered (or accepted) with only shortLength bytes
        Vanish, // the adapter disappears from the bus while the request is on it
    };
    Kind kind = Stall;
    int shortLength = 0;
    int times = -1; // how many requests it hits; -1 for all of them
};

// A stream of frames generated on the adapter's own thread.
struct StreamSpec
{
    std::uint8_t channel = 0;
    double rate = 0; // frames per second; 0: as fast as the host takes them
    std::uint64_t count = 0; // 0: until stopped
    std::uint32_t id = 0x123;
    std::uint32_t idCount = 1; // frames cycle over id .. id + idCount - 1, by sequence number
    bool extended = false;
    bool fd = false;
    std::uint8_t length = 8;
    std::uint32_t firstSequence = 0; // data bytes 0..3 carry the sequence number
    bool stampInjectionTime = false; // data bytes 4..7: low 32 bits of steady-clock microseconds
    // A bus with many senders: when set, gives frame `sequence` its identifier, format and
    // length before the sequence number is written (id, idCount, extended, fd and length are
    // then unused). Runs on the generator thread.
    std::function<void(std::uint64_t sequence, SimCanFrame &frame)> shape;
};

struct SimUsbInterface
{
    std::vector<std::uint8_t> endpoints; // endpoint addresses, bit 7 set for IN
};

// Feature bits of the constants record, as the firmware announces them.
namespace simfeature {
inline constexpr std::uint32_t kListenOnly = 0x001;
inline constexpr std::uint32_t kLoopBack = 0x002;
inline constexpr std::uint32_t kTripleSample = 0x004;
inline constexpr std::uint32_t kOneShot = 0x008;
inline constexpr std::uint32_t kHwTimestamp = 0x010;
inline constexpr std::uint32_t kIdentify = 0x020;
inline constexpr std::uint32_t kPadPackets = 0x080;
inline constexpr std::uint32_t kFd = 0x100;
inline constexpr std::uint32_t kBitTimingConstExt = 0x400;
inline constexpr std::uint32_t kTermination = 0x800;
inline constexpr std::uint32_t kBusErrorReporting = 0x1000;
inline constexpr std::uint32_t kGetState = 0x2000;
inline constexpr std::uint32_t kHostBusOffRecovery = 0x40000;
// The open-source firmware of common low-cost adapters: classic boards, and FD boards (which
// drop one-shot and add FD and the extended constants). No board offers triple sampling.
inline constexpr std::uint32_t kClassicBoard = kListenOnly | kLoopBack | kOneShot | kHwTimestamp
    | kIdentify | kPadPackets | kBusErrorReporting | kGetState | kHostBusOffRecovery;
inline constexpr std::uint32_t kFdBoard = (kClassicBoard & ~kOneShot) | kFd | kBitTimingConstExt
    | kTermination;
} // namespace simfeature

// The 24 upper-case hexadecimal digits the firmware makes of the microcontroller's unique id.
std::string serialFromUniqueId(const std::array<std::uint32_t, 3> &uniqueId);

// What the adapter is. The defaults describe the FD board of the common open-source firmware
// (one channel, 40 MHz M_CAN controller, limits as that firmware reports them); classicBoard()
// and rich() give the other profiles. Behaviours other firmware has are opt-in switches.
struct SimulatedAdapterConfig
{
    std::uint16_t vendorId = 0x1D50;
    std::uint16_t productId = 0x606F;
    std::uint16_t bcdDevice = 0x0100;
    std::string manufacturer = "Orvalink Test";
    std::string product = "gs_usb simulator";
    std::array<std::uint32_t, 3> uniqueId = { 0x0038001D, 0x5346500E, 0x20363643 };
    std::string serial = serialFromUniqueId(uniqueId);
    std::vector<SimUsbInterface> interfaces = { SimUsbInterface { { 0x81, 0x02 } } };
    std::uint8_t channelCount = 1; // channels the firmware serves (1 to 8)
    // The highest channel index the device configuration reports; channelCount - 1 when empty.
    std::optional<std::uint8_t> reportedHighestChannel;
    std::uint32_t softwareVersion = 2;
    std::uint32_t hardwareVersion = 1;
    std::uint32_t features = simfeature::kFdBoard;
    std::uint32_t clockHz = 40000000;
    SimTimingLimits nominal = { 1, 256, 1, 128, 128, 1, 512, 1 };
    SimTimingLimits data = { 1, 32, 1, 16, 16, 1, 32, 1 };
    // The firmware keeps time segment 1 in this many bits (0: no limit); a larger value wraps.
    int tseg1Bits = 8;
    bool extendedConstants = true; // false: request 11 stalls, only the plain form exists
    bool gsUsbFirmware = true; // false: a foreign device that stalls every vendor request
    // Frame buffers per channel (0: unlimited). The board has one pool of poolFrames x
    // channelCount buffers, shared by all its channels and both directions: when none is free
    // the bulk OUT endpoint stops accepting and received frames are lost, on every channel.
    std::size_t poolFrames = 64;
    // Frames a channel's controller holds in its transmit mailboxes.
    std::size_t mailboxes = 3;
    // A channel on no simulated bus is taken to be wired to a bench whose other node
    // acknowledges everything; false: it is alone and nothing acknowledges.
    bool benchAcknowledges = true;

    // Firmware from before mid-2026, still in the field: a reset keeps the channel's queued
    // frames; a controller that went bus off recovers by itself (automatic bus-off management)
    // without a "restarted" report; every new last-error code is reported whether or not the
    // host asked for bus-error reports, and state reports set both the warning and the passive
    // bits as the counters pass them (without the missing-acknowledge flag).
    bool olderFirmware = false;

    // ---- Other firmware (opt-in) ----
    bool validateTimings = false; // stall timings outside the limits (common firmware keeps
                                  // the previous timing and answers "success")
    bool strictModeFlags = false; // stall a start with mode flags the firmware does not offer
    bool reportsOverflow = false; // set the overflow flag on the first frame after a loss
    bool reportsLossByte = false; // error report with loss flags in data byte 5 after a loss

    bool kernelDriverBound = false; // a kernel driver holds interface 0 after each plug
    bool kernelDetachSupported = true;
    int descriptorError = 0; // libusb error for device-descriptor reads; 0: readable
    int configError = 0; // libusb error for the active configuration descriptor
    int stringError = 0; // libusb error for string-descriptor reads
    bool echo = true; // echo every frame the controller takes

    static SimulatedAdapterConfig fdBoard() { return {}; }
    // One channel, 48 MHz bxCAN, plain constants only, no termination.
    static SimulatedAdapterConfig classicBoard();
    static SimulatedAdapterConfig classicOnly() { return classicBoard(); }
    // The classic board with firmware from before mid-2026.
    static SimulatedAdapterConfig olderClassicBoard();
    // The FD board with the loss reports of other firmware (overflow flag, data byte 5),
    // and the one-shot and triple-sampling modes that firmware offers.
    static SimulatedAdapterConfig rich();
};
