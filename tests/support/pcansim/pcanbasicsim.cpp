// A stand-in for the PCAN-Basic library: the thirteen CAN_* calls over simulated channels
// that a test configures through the pcansim_* functions (pcansim.h).
//
// Records are read and written at their documented byte offsets rather than through the
// driver's structures, so a layout mistake on the driver's side shows up in the tests:
//   classic message  id u32 @0, type u8 @4, length u8 @5, data[8] @6       (16 bytes)
//   FD message       id u32 @0, type u8 @4, dlc u8 @5, data[64] @6         (72 bytes)
//   classic stamp    millis u32 @0, overflow u16 @4, micros u16 @6
//   FD stamp         u64 microseconds
//
// Build switches: PCANSIM_WITHOUT_REQUIRED leaves out CAN_Read; PCANSIM_WITHOUT_OPTIONAL
// leaves out every call a channel can do without.

#include "pcansim.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
// Windows exports use the __stdcall convention, and extern "C" on both platforms keeps the
// exported CAN_* and pcansim_* names free of C++ mangling.
#define PCANSIM_CALL __stdcall
#define PCANSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define PCANSIM_CALL
#define PCANSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Status codes defined here are those this file returns itself; the kSim* statuses come from
// pcansim.h.
constexpr uint32_t kOk = 0;
constexpr uint32_t kReceiveEmpty = 0x20;
constexpr int kClassicRecordData = 8;
constexpr int kFdRecordData = 64;
// Bits of a record's type byte: kTypeFd lets an FD-channel write carry a DLC up to 15, kTypeEcho
// marks the queued copy of our own write, and kTypeErrorFrame marks entries that readRecord drops
// unless error frames are allowed.
constexpr uint8_t kTypeFd = 0x04;
constexpr uint8_t kTypeEcho = 0x20;
constexpr uint8_t kTypeErrorFrame = 0x40;

// Parameter numbers as CAN_GetValue and CAN_SetValue receive them; each call answers only a subset
// and reports an illegal parameter type for the rest.
constexpr uint8_t kParamChannelVersion = 6;
constexpr uint8_t kParamBusOffAutoReset = 7;
constexpr uint8_t kParamListenOnly = 8;
constexpr uint8_t kParamChannelCondition = 13;
constexpr uint8_t kParamHardwareName = 14;
constexpr uint8_t kParamReceiveStatus = 15;
constexpr uint8_t kParamChannelFeatures = 22;
constexpr uint8_t kParamAllowStatusFrames = 30;
constexpr uint8_t kParamAllowRtrFrames = 0x1F;
constexpr uint8_t kParamAllowErrorFrames = 0x20;
constexpr uint8_t kParamFirmwareVersion = 0x29;
constexpr uint8_t kParamAllowEchoFrames = 0x2C;

// Channel conditions checked by the init, read and write paths; a value other than these two lets
// a channel open.
constexpr uint32_t kConditionUnavailable = 0;
constexpr uint32_t kConditionOccupied = 2;

// The BTR0/BTR1 codes PCAN adapters know, with the bit rate each gives.
struct BitrateCode
{
    uint16_t code;
    double bitrate;
};
constexpr BitrateCode kBitrateCodes[] = {
    { 0x0014, 1000000.0 },
    { 0x0016, 800000.0 },
    { 0x001C, 500000.0 },
    { 0x011C, 250000.0 },
    { 0x031C, 125000.0 },
    { 0x432F, 100000.0 },
    { 0xC34E, 2000000.0 / 21 },
    { 0x852B, 250000.0 / 3 },
    { 0x472F, 50000.0 },
    { 0x1414, 1000000.0 / 21 },
    { 0x8B2F, 100000.0 / 3 },
    { 0x532F, 20000.0 },
    { 0x672F, 10000.0 },
    { 0x7F7F, 5000.0 },
};

// The clock the FD timing text must name, and the clock fdBitrates divides to get both rates.
constexpr double kFdClockHz = 80000000.0;

struct Entry
{
    // Records queued with pcansim_queueMessageWithStatus are filled and carry a non-zero status,
    // so the read copies the record and still returns that status.
    uint32_t status = kOk; // non-zero: the read answers this (and fills nothing unless filled)
    bool filled = true; // the record and its time stamp are valid
    // Set at queue or write time from adapterNow, so a frozen adapter clock gives every entry the
    // same stamp.
    uint64_t stampUs = 0; // the adapter's receive time
    bool fd = false;
    uint32_t id = 0;
    uint8_t type = 0;
    // A byte count for classic records and a DLC code for FD ones, copied to offset 5 of the
    // record unchanged.
    uint8_t lengthOrDlc = 0;
    uint8_t data[kFdRecordData] = {};
};

struct Failure
{
    uint32_t status = 0;
    int successesLeft = 0;
};

struct Channel
{
    // Returned by CAN_GetValue for the condition parameter; only kConditionUnavailable and
    // kConditionOccupied change behaviour.
    uint32_t condition = 0;
    // Bit 0 must be set for CAN_InitializeFD to succeed; the whole word is returned for the
    // features parameter.
    uint32_t features = 0;
    std::optional<std::string> hardwareName;
    std::optional<std::string> versionText;
    std::optional<std::string> firmwareVersion;
    // Per parameter, a number of successful CAN_GetValue calls followed by a failure on every
    // later call.
    std::map<uint8_t, Failure> getValueFailures;
    std::map<uint8_t, uint32_t> setValueFailures;
    // Boolean settings stored by CAN_SetValue, each 0 or 1; CAN_Uninitialize clears them, so echo
    // and error-frame opt-ins must be set again after reopening.
    std::map<uint8_t, uint32_t> values;
    uint32_t initializeResult = kOk;
    uint32_t writeResult = kOk;
    uint32_t busStatus = kOk;
    uint32_t resetResult = kOk;
    bool initialized = false;
    bool fdInitialized = false;
    double nominalBitrate = 0; // as the adapter runs the bus since initialisation
    double dataBitrate = 0;
    // Snapshot of the listen-only setting at initialisation; setting it afterwards does not change
    // what pcansim_busSetup reports.
    bool joinedListenOnly = false;
    bool mirrorNode = false;
    std::optional<uint64_t> adapterTime; // frozen adapter clock; empty: the host's monotonic µs
    // Received records in arrival order; CAN_Uninitialize leaves it as it is, so entries survive a
    // close and reopen.
    std::deque<Entry> queue;
};

struct State
{
    std::mutex lock;
    bool seeded = false;
    std::map<uint16_t, Channel> channels;
    // One formatted text per CAN_* call in the order made, including calls that fail on the
    // handle, read back through pcansim_callText.
    std::vector<std::string> calls;
    std::optional<std::string> errorText;
    uint32_t errorTextResult = kOk;
};

State &state()
{
    // A single function-local static shared by every call in the process, created on first use.
    static State s;
    return s;
}

// A process started without a test driving it (the analyzer run from a test) can be given
// channels through PCANSIM_CHANNELS, e.g. "0x51=PCAN-USB FD;0x509=PCAN-USB Pro FD".
void seedFromEnvironment(State &s)
{
    // The flag is set even when the variable is absent, and pcansim_reset leaves it set, so the
    // environment is read at most once per process and cleared channels are not reseeded.
    if (s.seeded)
        return;
    s.seeded = true;
    const char *spec = std::getenv("PCANSIM_CHANNELS");
    if (!spec)
        return;
    // Each ';'-separated item is "handle=name"; items without '=' are skipped, and a handle given
    // twice keeps the later name.
    std::string text = spec;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            Channel channel;
            // Neither unavailable nor occupied, so seeded channels can be opened; features stay 0,
            // so they accept only classic initialisation.
            channel.condition = 1;
            channel.hardwareName = item.substr(eq + 1);
            channel.versionText = "simulated";
            // Base 0 lets the handle be written in hex with "0x" or in decimal; "0x51" gives
            // handle 81.
            s.channels[uint16_t(std::strtoul(item.substr(0, eq).c_str(), nullptr, 0))] = channel;
        }
        start = end + 1;
    }
}

// Takes the state's lock and seeds it once.
struct Locked
{
    // std::mutex is not recursive, so nothing running while a Locked exists may create another;
    // helpers such as find, adapterNow and withChannel's callee take no lock of their own.
    Locked()
        : guard(state().lock)
    {
        seedFromEnvironment(state());
    }
    State *operator->() { return &state(); }
    State *get() { return &state(); }
    std::lock_guard<std::mutex> guard;
};

// vsnprintf truncates to 511 characters and always terminates the buffer, so an over-long call
// text is cut short rather than overflowing.
std::string format(const char *fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Two upper-case hex digits per byte; the 64 data bytes of an FD record give 128 characters, well
// within format's buffer.
std::string hex(const uint8_t *bytes, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += format("%02X", bytes[i]);
    return out;
}

// memcpy reads the u32 in host byte order from any offset, so unaligned record fields are read
// without alignment faults.
uint32_t get32(const void *p, int offset)
{
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(p) + offset, 4);
    return v;
}

void put32(void *p, int offset, uint32_t v)
{
    std::memcpy(static_cast<uint8_t *>(p) + offset, &v, 4);
}

uint8_t get8(const void *p, int offset)
{
    return static_cast<const uint8_t *>(p)[offset];
}

void put8(void *p, int offset, uint8_t v)
{
    static_cast<uint8_t *>(p)[offset] = v;
}

// Copies at most size bytes; a text that fills the buffer gets no terminating zero.
void copyText(char *buffer, uint32_t size, const std::string &text)
{
    const size_t n = text.size() < size ? text.size() : size;
    std::memcpy(buffer, text.data(), n);
    if (n < size)
        buffer[n] = '\0';
}

Channel *find(State *s, uint16_t handle)
{
    auto it = s->channels.find(handle);
    return it == s->channels.end() ? nullptr : &it->second;
}

// The adapter's clock: what a test froze it at, else the host's monotonic microseconds.
uint64_t adapterNow(const Channel &channel)
{
    if (channel.adapterTime)
        return *channel.adapterTime;
    using namespace std::chrono;
    // Converted from the steady clock's epoch, which is unrelated to wall time; only differences
    // between stamps carry meaning.
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

bool valueOn(const Channel &channel, uint8_t parameter)
{
    auto it = channel.values.find(parameter);
    // A setting counts as on only when stored as exactly 1; a parameter never set counts as off.
    return it != channel.values.end() && it->second == 1;
}

uint32_t readRecord(uint16_t handle, bool fd, void *message, void *stamp)
{
    Locked s;
    // The call is logged before any check, so tests see reads that failed on handle, state or
    // channel kind.
    s->calls.push_back(format(fd ? "CAN_ReadFD(0x%X)" : "CAN_Read(0x%X)", handle));
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (!channel->initialized)
        return kSimNotInitialized;
    if (channel->condition == kConditionUnavailable)
        return kSimIllegalHardware; // unplugged while open
    // A channel opened with CAN_Initialize answers only CAN_Read, and one opened with
    // CAN_InitializeFD answers only CAN_ReadFD.
    if (channel->fdInitialized != fd)
        return kSimIllegalOperation;
    // Bus errors reach the application only once it asked for error frames.
    while (!channel->queue.empty() && (channel->queue.front().type & kTypeErrorFrame)
        && channel->queue.front().filled && !valueOn(*channel, kParamAllowErrorFrames))
        channel->queue.pop_front();
    // Checked after the error-frame purge, so a queue holding only suppressed error frames reads
    // as empty and is left empty.
    if (channel->queue.empty())
        return kReceiveEmpty;
    const Entry entry = channel->queue.front();
    channel->queue.pop_front();
    // A status-only entry from pcansim_queueStatus returns its status without writing the message
    // or the stamp.
    if (!entry.filled)
        return entry.status;
    put32(message, 0, entry.id);
    put8(message, 4, entry.type);
    put8(message, 5, entry.lengthOrDlc);
    // The data length follows the call kind, not entry.fd: a classic read copies 8 bytes even from
    // an entry queued with 64.
    std::memcpy(
        static_cast<uint8_t *>(message) + 6, entry.data, fd ? kFdRecordData : kClassicRecordData);
    // A null stamp pointer is accepted; the record is still filled and the entry consumed.
    if (stamp) {
        if (fd) {
            std::memcpy(stamp, &entry.stampUs, 8);
        } else {
            // millis u32, their overflow u16, micros within the millisecond u16
            const uint64_t millis = entry.stampUs / 1000;
            // Example: 5,000,123,456 µs gives millis 5,000,123, overflow 0 and micros 456;
            // overflow becomes non-zero only once the millisecond count passes 32 bits.
            put32(stamp, 0, uint32_t(millis));
            const uint16_t overflow = uint16_t(millis >> 32);
            const uint16_t micros = uint16_t(entry.stampUs % 1000);
            std::memcpy(static_cast<uint8_t *>(stamp) + 4, &overflow, 2);
            std::memcpy(static_cast<uint8_t *>(stamp) + 6, &micros, 2);
        }
    }
    return entry.status;
}

uint32_t writeRecord(uint16_t handle, bool fd, const void *message)
{
    Locked s;
    const int dataBytes = fd ? kFdRecordData : kClassicRecordData;
    const uint8_t *data = static_cast<const uint8_t *>(message) + 6;
    // The log reads the id, type, length and data bytes before the handle is checked, so the
    // message buffer must hold a full record even for a call that then fails.
    s->calls.push_back(format(fd ? "CAN_WriteFD(0x%X, id=0x%X, type=0x%02X, dlc=%u, data=%s)"
                                 : "CAN_Write(0x%X, id=0x%X, type=0x%02X, len=%u, data=%s)",
        handle, get32(message, 0), get8(message, 4), get8(message, 5),
        hex(data, dataBytes).c_str()));
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (!channel->initialized)
        return kSimNotInitialized;
    if (channel->condition == kConditionUnavailable)
        return kSimIllegalHardware; // unplugged while open
    if (channel->fdInitialized != fd)
        return kSimIllegalOperation;
    // A classic record carries at most 8 bytes, on either kind of channel.
    const uint8_t type = get8(message, 4);
    const uint8_t lengthOrDlc = get8(message, 5);
    // Example: on an FD channel, type 0x04 with DLC 15 is accepted, while type 0x00 with length 9
    // is rejected; on a classic channel any length above 8 is rejected.
    if ((!fd || !(type & kTypeFd)) ? lengthOrDlc > kClassicRecordData : lengthOrDlc > 15)
        return kSimIllegalParameterValue;
    // The injected write result is only reached for a well-formed message on an open channel, and
    // nothing is queued when it is returned.
    if (channel->writeResult != kOk)
        return channel->writeResult;

    Entry entry;
    entry.fd = fd;
    // The stamp is the moment of writing by the adapter clock, shared by the echo and the mirrored
    // copy.
    entry.stampUs = adapterNow(*channel);
    entry.id = get32(message, 0);
    entry.type = type;
    entry.lengthOrDlc = lengthOrDlc;
    std::memcpy(entry.data, data, dataBytes);
    // Our own copy comes first: the frame is on the bus before the other node repeats it.
    auto echo = channel->values.find(kParamAllowEchoFrames);
    if (echo != channel->values.end() && echo->second == 1) {
        Entry copy = entry;
        copy.type |= kTypeEcho;
        channel->queue.push_back(copy);
    }
    // A mirror node answers every write with the same frame unmarked, after the echo when both are
    // on; with neither on, a successful write queues nothing.
    if (channel->mirrorNode)
        channel->queue.push_back(entry);
    return kOk;
}

// The bit rate a PCAN adapter runs for a BTR0/BTR1 value: the predefined codes, and any other
// value read as SJA1000 registers on the 8 MHz clock (BTR0 = (sjw-1)<<6 | (brp-1), BTR1 =
// sam<<7 | (tseg2-1)<<4 | (tseg1-1)).
std::optional<double> classicBitrate(uint16_t code)
{
    // Exact matches to the predefined codes win before the register reading below is tried.
    for (const BitrateCode &known : kBitrateCodes) {
        if (known.code == code)
            return known.bitrate;
    }
    // SJW and the sampling bit do not affect the rate; example 0x0067 gives brp 1, tseg1 8, tseg2
    // 7, so 8 MHz / 16 = 500 kbit/s.
    const unsigned brp = (code >> 8 & 0x3F) + 1;
    const unsigned tseg1 = (code & 0x0F) + 1;
    const unsigned tseg2 = (code >> 4 & 0x07) + 1;
    // Every code gives some rate, so this never returns an empty optional.
    return 8000000.0 / double(brp * (1 + tseg1 + tseg2));
}

std::string trimmed(const std::string &text)
{
    // Only spaces are trimmed; tabs or other whitespace stay and make the key or value fail to
    // parse.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Parses "key=value, key=value, ..." with decimal values; false on anything malformed or a key
// given twice.
bool parseTiming(const char *timing, std::map<std::string, unsigned long> &fields)
{
    const std::string text = timing;
    size_t start = 0;
    for (;;) {
        // Each item is the text up to the next comma; an empty item, as left by a trailing comma,
        // has no '=' and fails the parse.
        const size_t comma = text.find(',', start);
        const std::string item = trimmed(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
            return false;
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        // Digits only, at most nine, so the value fits in 32 bits and signs, hex and empty values
        // are refused.
        if (value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9)
            return false;
        // emplace refuses a key already present, which rejects duplicates such as "nom_brp" given
        // twice.
        if (!fields.emplace(key, std::strtoul(value.c_str(), nullptr, 10)).second)
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// The nominal and data bit rates a timing text gives on the 80 MHz clock; nothing when the
// text lacks a key, has an unknown one, names another clock or leaves a range.
[[maybe_unused]] // the build without the optional calls has no CAN_InitializeFD
std::optional<std::pair<double, double>>
fdBitrates(const char *timing)
{
    std::map<std::string, unsigned long> fields;
    if (!timing || !parseTiming(timing, fields))
        return std::nullopt;

    // Exactly one of the two clock keys must be present: both or neither return nothing.
    const bool mhz = fields.count("f_clock_mhz") != 0;
    const bool hz = fields.count("f_clock") != 0;
    if (mhz == hz)
        return std::nullopt;
    if (mhz ? fields["f_clock_mhz"] != 80 : fields["f_clock"] != 80000000)
        return std::nullopt;

    struct Range
    {
        const char *key;
        unsigned long max;
    };
    constexpr Range kRanges[] = { { "nom_brp", 1024 }, { "nom_tseg1", 256 }, { "nom_tseg2", 128 },
        { "nom_sjw", 128 }, { "data_brp", 1024 }, { "data_tseg1", 32 }, { "data_tseg2", 16 },
        { "data_sjw", 16 } };
    // Each of the eight timing keys must be present and lie between 1 and its maximum inclusive.
    for (const Range &range : kRanges) {
        auto it = fields.find(range.key);
        if (it == fields.end() || it->second < 1 || it->second > range.max)
            return std::nullopt;
    }
    // Eight timing keys plus the one clock key make nine; any further key means an unknown one.
    if (fields.size() != std::size(kRanges) + 1)
        return std::nullopt; // an unknown key

    // Example: nom_brp 2, nom_tseg1 63, nom_tseg2 16 give 80 MHz / (2 * 80) = 500 kbit/s; data_brp
    // 2, data_tseg1 15, data_tseg2 4 give 80 MHz / 40 = 2 Mbit/s. The SJW values are range-checked
    // but not used.
    const double nominal
        = kFdClockHz / double(fields["nom_brp"] * (1 + fields["nom_tseg1"] + fields["nom_tseg2"]));
    const double data = kFdClockHz
        / double(fields["data_brp"] * (1 + fields["data_tseg1"] + fields["data_tseg2"]));
    return std::make_pair(nominal, data);
}

// bitrates: what the code or timing text asks of the adapter; nothing when it cannot run it.
uint32_t initializeChannel(uint16_t handle, bool fd,
    std::optional<std::pair<double, double>> bitrates, const std::string &call)
{
    Locked s;
    // The call text is logged before the checks, which run in a fixed order: handle, open state,
    // availability, occupancy, FD capability, bit rates, then the injected result.
    s->calls.push_back(call);
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (channel->initialized)
        return kSimNotInitialized;
    if (channel->condition == kConditionUnavailable)
        return kSimIllegalHardware;
    if (channel->condition == kConditionOccupied)
        return kSimHardwareInUse;
    if (fd && !(channel->features & 1))
        return kSimIllegalOperation;
    if (!bitrates)
        return kSimIllegalParameterValue;
    // The injected result is returned only when the request itself is valid, and the channel stays
    // closed.
    if (channel->initializeResult != kOk)
        return channel->initializeResult;
    channel->initialized = true;
    channel->fdInitialized = fd;
    channel->nominalBitrate = bitrates->first;
    channel->dataBitrate = bitrates->second;
    // Listen-only is taken from a value set before initialisation; CAN_Uninitialize clears values,
    // so it must be set again before each open.
    auto listenOnly = channel->values.find(kParamListenOnly);
    channel->joinedListenOnly = listenOnly != channel->values.end() && listenOnly->second == 1;
    return kOk;
}

// The library's text for a status, in its own words.
[[maybe_unused]] // ... nor CAN_GetErrorText
std::string
errorText(uint32_t status)
{
    // Lookup is by exact value, so a status combining several bits gets the "Undefined error code"
    // text rather than the texts of its parts.
    static const std::map<uint32_t, const char *> kTexts = {
        { 0x0, "No error" },
        { 0x1, "The transmit buffer of the CAN controller is full" },
        { 0x2, "The CAN controller was read too late" },
        { 0x4, "Bus error: an error counter reached the light limit" },
        { 0x8, "Bus error: an error counter reached the warning limit" },
        { 0x10, "Bus error: the CAN controller is bus-off" },
        { 0x20, "The receive queue is empty" },
        { 0x40, "The receive queue was read too late" },
        { 0x80, "The transmit queue is full" },
        { 0x100, "The register test of the CAN controller failed: no hardware found" },
        { 0x200, "The driver is not loaded" },
        { 0x400, "The hardware is already in use by another application" },
        { 0x800, "A client is already connected to the net" },
        { 0x1400, "The hardware handle is invalid" },
        { 0x1800, "The net handle is invalid" },
        { 0x1C00, "The client handle is invalid" },
        { 0x2000, "A resource (queue, client or timeout) cannot be created" },
        { 0x4000, "The parameter is not supported" },
        { 0x8000, "The parameter value is invalid" },
        { 0x10000, "Unknown error" },
        { 0x20000, "Invalid data, function or action" },
        { 0x40000, "Bus error: the CAN controller is error passive" },
        { 0x80000, "The driver is in the wrong state for this operation" },
        { 0x2000000, "The operation succeeded, with irregularities" },
        { 0x4000000, "The channel is not initialised" },
        { 0x8000000, "The operation is not allowed" },
    };
    auto it = kTexts.find(status);
    return it != kTexts.end() ? it->second : format("Undefined error code 0x%08X", status);
}

} // namespace

// ---- the PCAN-Basic calls ----

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Initialize(
    uint16_t channel, uint16_t btr0btr1, uint8_t hardwareType, uint32_t ioPort, uint16_t interrupt)
{
    // hardwareType, ioPort and interrupt are only logged; the classic data rate is recorded as 0.
    std::optional<std::pair<double, double>> bitrates;
    if (const std::optional<double> bitrate = classicBitrate(btr0btr1))
        bitrates = std::make_pair(*bitrate, 0.0);
    return initializeChannel(channel, false, bitrates,
        format("CAN_Initialize(0x%X, 0x%04X, %u, %u, %u)", channel, btr0btr1, hardwareType, ioPort,
            interrupt));
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_InitializeFD(uint16_t channel, char *timing)
{
    // A null timing text is logged as "(null)", and fdBitrates gives nothing for it, so a channel
    // that passes the earlier checks answers with an illegal parameter value.
    return initializeChannel(channel, true, fdBitrates(timing),
        format("CAN_InitializeFD(0x%X, \"%s\")", channel, timing ? timing : "(null)"));
}
#endif

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Uninitialize(uint16_t channel)
{
    Locked s;
    s->calls.push_back(format("CAN_Uninitialize(0x%X)", channel));
    Channel *c = find(s.get(), channel);
    if (!c)
        return kSimIllegalHandle;
    if (!c->initialized)
        return kSimNotInitialized;
    // Queue, failure injections, injected results and adapter clock are kept; only the open state,
    // rates, listen-only snapshot and settings are cleared.
    c->initialized = false;
    c->fdInitialized = false;
    c->nominalBitrate = 0;
    c->dataBitrate = 0;
    c->joinedListenOnly = false;
    c->values.clear();
    return kOk;
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Reset(uint16_t channel)
{
    Locked s;
    s->calls.push_back(format("CAN_Reset(0x%X)", channel));
    Channel *c = find(s.get(), channel);
    if (!c)
        return kSimIllegalHandle;
    if (!c->initialized)
        return kSimNotInitialized;
    // Returns what pcansim_setResetResult stored, without touching the queue or settings.
    return c->resetResult;
}

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_GetStatus(uint16_t channel)
{
    Locked s;
    s->calls.push_back(format("CAN_GetStatus(0x%X)", channel));
    Channel *c = find(s.get(), channel);
    if (!c)
        return kSimIllegalHandle;
    if (!c->initialized)
        return kSimNotInitialized;
    // Returns what pcansim_setBusStatus stored; it does not change with traffic or errors.
    return c->busStatus;
}
#endif

#ifndef PCANSIM_WITHOUT_REQUIRED
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Read(uint16_t channel, void *message, void *timestamp)
{
    return readRecord(channel, false, message, timestamp);
}
#endif

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_ReadFD(uint16_t channel, void *message, void *timestamp)
{
    return readRecord(channel, true, message, timestamp);
}
#endif

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Write(uint16_t channel, void *message)
{
    return writeRecord(channel, false, message);
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_WriteFD(uint16_t channel, void *message)
{
    return writeRecord(channel, true, message);
}

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_FilterMessages(
    uint16_t channel, uint32_t fromId, uint32_t toId, uint8_t mode)
{
    Locked s;
    s->calls.push_back(
        format("CAN_FilterMessages(0x%X, 0x%X, 0x%X, %u)", channel, fromId, toId, mode));
    // Filters are logged but not applied: every queued record is still delivered.
    return find(s.get(), channel) ? kOk : kSimIllegalHandle;
}
#endif

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_GetValue(
    uint16_t channel, uint8_t parameter, void *buffer, uint32_t length)
{
    Locked s;
    s->calls.push_back(format("CAN_GetValue(0x%X, %u, %u)", channel, parameter, length));
    Channel *c = find(s.get(), channel);
    if (!c) {
        // The condition parameter of an unknown handle reads as 0 (unavailable), so a caller can
        // probe handles that were never added without an error.
        if (parameter == 13 && length >= 4) {
            put32(buffer, 0, 0); // unavailable
            return kOk;
        }
        return kSimIllegalHandle;
    }
    // Injected failures come before the length and parameter checks. Example with two successes
    // first: the first two calls proceed normally, the third and every later call return the
    // injected status.
    auto failure = c->getValueFailures.find(parameter);
    if (failure != c->getValueFailures.end()) {
        if (failure->second.successesLeft > 0)
            --failure->second.successesLeft;
        else
            return failure->second.status;
    }
    switch (parameter) {
    case kParamChannelCondition:
    case kParamChannelFeatures:
        if (length < 4)
            return kSimIllegalParameterValue;
        put32(buffer, 0, parameter == kParamChannelCondition ? c->condition : c->features);
        return kOk;
    case kParamChannelVersion:
    case kParamHardwareName: {
        const std::optional<std::string> &text
            = parameter == kParamChannelVersion ? c->versionText : c->hardwareName;
        // A missing text or zero length is an illegal value; the text is cut to length bytes and
        // is then left without a terminating zero.
        if (!text || length == 0)
            return kSimIllegalParameterValue;
        copyText(static_cast<char *>(buffer), length, *text);
        return kOk;
    }
    case kParamFirmwareVersion:
        // A channel without a firmware version treats the parameter as unsupported, unlike a
        // missing name or version text.
        if (!c->firmwareVersion)
            return kSimIllegalParameterType;
        if (length == 0)
            return kSimIllegalParameterValue;
        copyText(static_cast<char *>(buffer), length, *c->firmwareVersion);
        return kOk;
    default:
        return kSimIllegalParameterType;
    }
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_SetValue(
    uint16_t channel, uint8_t parameter, void *buffer, uint32_t length)
{
    Locked s;
    // A buffer shorter than 4 bytes is logged as value 0 and then rejected below.
    const uint32_t value = length >= 4 ? get32(buffer, 0) : 0;
    s->calls.push_back(format("CAN_SetValue(0x%X, %u, %u, %u)", channel, parameter, length, value));
    Channel *c = find(s.get(), channel);
    if (!c)
        return kSimIllegalHandle;
    switch (parameter) {
    case kParamBusOffAutoReset:
    case kParamListenOnly:
    case kParamReceiveStatus:
    case kParamAllowStatusFrames:
    case kParamAllowRtrFrames:
    case kParamAllowErrorFrames:
    case kParamAllowEchoFrames: {
        // Only 0 and 1 are stored; the injected failure is checked after this, so it surfaces only
        // for a valid value and leaves the stored value unchanged.
        if (length < 4 || value > 1)
            return kSimIllegalParameterValue;
        auto failure = c->setValueFailures.find(parameter);
        if (failure != c->setValueFailures.end())
            return failure->second;
        c->values[parameter] = value;
        return kOk;
    }
    default:
        return kSimIllegalParameterType;
    }
}

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_GetErrorText(
    uint32_t error, uint16_t language, char *buffer)
{
    Locked s;
    s->calls.push_back(format("CAN_GetErrorText(0x%08X, %u)", error, language));
    // An injected result is returned before the buffer is touched.
    if (s->errorTextResult != kOk)
        return s->errorTextResult;
    // The buffer must hold 256 bytes; an override text replaces the text for every code until
    // pcansim_setErrorText clears it.
    copyText(buffer, 256, s->errorText ? *s->errorText : errorText(error));
    return kOk;
}
#endif

// ---- control interface for the tests ----

PCANSIM_EXPORT void pcansim_reset()
{
    // Every channel goes, including seeded ones, which are not brought back because seeding
    // happens at most once.
    Locked s;
    s->channels.clear();
    s->calls.clear();
    s->errorText.reset();
    s->errorTextResult = kOk;
}

PCANSIM_EXPORT void pcansim_addChannel(uint16_t handle, uint32_t condition, uint32_t features,
    const char *hardwareName, const char *versionText)
{
    Locked s;
    Channel channel;
    channel.condition = condition;
    channel.features = features;
    if (hardwareName)
        channel.hardwareName = hardwareName;
    if (versionText)
        channel.versionText = versionText;
    // Replaces any channel already on this handle, discarding its queue, settings and injections.
    s->channels[handle] = channel;
}

namespace {
// A handle with no channel is silently ignored, so control calls for unknown handles do nothing.
template <typename Change> void withChannel(uint16_t handle, Change change)
{
    Locked s;
    if (Channel *c = find(s.get(), handle))
        change(*c);
}
} // namespace

PCANSIM_EXPORT void pcansim_setCondition(uint16_t handle, uint32_t condition)
{
    withChannel(handle, [&](Channel &c) { c.condition = condition; });
}

PCANSIM_EXPORT void pcansim_failGetValue(
    uint16_t handle, uint8_t parameter, uint32_t status, int successesFirst)
{
    withChannel(handle, [&](Channel &c) {
        c.getValueFailures[parameter] = Failure { status, successesFirst };
    });
}

PCANSIM_EXPORT void pcansim_failSetValue(uint16_t handle, uint8_t parameter, uint32_t status)
{
    withChannel(handle, [&](Channel &c) { c.setValueFailures[parameter] = status; });
}

PCANSIM_EXPORT void pcansim_setInitializeResult(uint16_t handle, uint32_t status)
{
    withChannel(handle, [&](Channel &c) { c.initializeResult = status; });
}

PCANSIM_EXPORT void pcansim_setWriteResult(uint16_t handle, uint32_t status)
{
    withChannel(handle, [&](Channel &c) { c.writeResult = status; });
}

PCANSIM_EXPORT void pcansim_setBusStatus(uint16_t handle, uint32_t status)
{
    withChannel(handle, [&](Channel &c) { c.busStatus = status; });
}

PCANSIM_EXPORT void pcansim_setResetResult(uint16_t handle, uint32_t status)
{
    withChannel(handle, [&](Channel &c) { c.resetResult = status; });
}

PCANSIM_EXPORT void pcansim_setErrorText(const char *text, uint32_t result)
{
    Locked s;
    if (text)
        s->errorText = text;
    else
        s->errorText.reset();
    s->errorTextResult = result;
}

namespace {

void queueRecord(uint16_t handle, bool fd, uint32_t id, uint8_t type, uint8_t lengthOrDlc,
    const uint8_t *data, std::size_t size, uint32_t status = kOk)
{
    withChannel(handle, [&](Channel &c) {
        Entry entry;
        entry.status = status;
        entry.stampUs = adapterNow(c);
        entry.fd = fd;
        entry.id = id;
        entry.type = type;
        entry.lengthOrDlc = lengthOrDlc;
        // A null data pointer leaves the bytes zero; otherwise size bytes are copied, so the
        // caller's buffer must hold 8 or 64 bytes.
        if (data)
            std::memcpy(entry.data, data, size);
        c.queue.push_back(entry);
    });
}

} // namespace

PCANSIM_EXPORT void pcansim_queueMessage(
    uint16_t handle, uint32_t id, uint8_t type, uint8_t length, const uint8_t *data8)
{
    queueRecord(handle, false, id, type, length, data8, kClassicRecordData);
}

PCANSIM_EXPORT void pcansim_queueMessageFd(
    uint16_t handle, uint32_t id, uint8_t type, uint8_t dlc, const uint8_t *data64)
{
    queueRecord(handle, true, id, type, dlc, data64, kFdRecordData);
}

PCANSIM_EXPORT void pcansim_queueStatus(uint16_t handle, uint32_t status)
{
    withChannel(handle, [&](Channel &c) {
        Entry entry;
        entry.status = status;
        // The stamp stays 0; readRecord returns the status without filling the caller's record.
        entry.filled = false;
        c.queue.push_back(entry);
    });
}

PCANSIM_EXPORT void pcansim_queueMessageWithStatus(uint16_t handle, uint32_t status, uint32_t id,
    uint8_t type, uint8_t length, const uint8_t *data8)
{
    queueRecord(handle, false, id, type, length, data8, kClassicRecordData, status);
}

PCANSIM_EXPORT void pcansim_setAdapterTime(uint16_t handle, uint64_t micros)
{
    // Freezes the clock: every later write or queued record on this channel gets this stamp until
    // it is set again.
    withChannel(handle, [&](Channel &c) { c.adapterTime = micros; });
}

PCANSIM_EXPORT void pcansim_setMirrorNode(uint16_t handle, int on)
{
    withChannel(handle, [&](Channel &c) { c.mirrorNode = on != 0; });
}

PCANSIM_EXPORT void pcansim_setFirmwareVersion(uint16_t handle, const char *text)
{
    withChannel(handle, [&](Channel &c) {
        if (text)
            c.firmwareVersion = text;
        else
            c.firmwareVersion.reset();
    });
}

PCANSIM_EXPORT int pcansim_busSetup(
    uint16_t handle, double *nominalBitrate, double *dataBitrate, int *listenOnly)
{
    Locked s;
    const Channel *c = find(s.get(), handle);
    // Returns 0 and leaves the outputs untouched for an unknown or closed channel.
    if (!c || !c->initialized)
        return 0;
    *nominalBitrate = c->nominalBitrate;
    *dataBitrate = c->dataBitrate;
    *listenOnly = c->joinedListenOnly ? 1 : 0;
    return 1;
}

PCANSIM_EXPORT int pcansim_queuedCount(uint16_t handle)
{
    Locked s;
    const Channel *c = find(s.get(), handle);
    // -1 distinguishes an unknown handle from an empty queue.
    return c ? int(c->queue.size()) : -1;
}

PCANSIM_EXPORT int pcansim_callCount()
{
    Locked s;
    return int(s->calls.size());
}

PCANSIM_EXPORT int pcansim_callText(int index, char *buffer, int size)
{
    Locked s;
    // Out-of-range indices return -1 without touching the buffer.
    if (index < 0 || size_t(index) >= s->calls.size())
        return -1;
    const std::string &text = s->calls[size_t(index)];
    if (buffer && size > 0) {
        // At most size - 1 characters are copied and the result is always terminated; the return
        // value is the full length, so a short buffer can be detected and a null buffer used to
        // ask for the length.
        const size_t n = text.size() < size_t(size - 1) ? text.size() : size_t(size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return int(text.size());
}

PCANSIM_EXPORT void pcansim_clearCalls()
{
    Locked s;
    s->calls.clear();
}
