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
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define PCANSIM_CALL __stdcall
#define PCANSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define PCANSIM_CALL
#define PCANSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kReceiveEmpty = 0x20;
constexpr int kClassicRecordData = 8;
constexpr int kFdRecordData = 64;

struct Entry
{
    uint32_t status = kOk; // non-zero: the read answers this and fills nothing
    bool fd = false;
    uint32_t id = 0;
    uint8_t type = 0;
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
    uint32_t condition = 0;
    uint32_t features = 0;
    std::optional<std::string> hardwareName;
    std::optional<std::string> versionText;
    std::map<uint8_t, Failure> getValueFailures;
    std::map<uint8_t, uint32_t> setValueFailures;
    std::map<uint8_t, uint32_t> values;
    uint32_t initializeResult = kOk;
    uint32_t writeResult = kOk;
    uint32_t busStatus = kOk;
    uint32_t resetResult = kOk;
    bool initialized = false;
    bool fdInitialized = false;
    bool loopback = false;
    std::deque<Entry> queue;
};

struct State
{
    std::mutex lock;
    bool seeded = false;
    std::map<uint16_t, Channel> channels;
    std::vector<std::string> calls;
    std::optional<std::string> errorText;
    uint32_t errorTextResult = kOk;
};

State &state()
{
    static State s;
    return s;
}

// A process started without a test driving it (the analyzer run from a test) can be given
// channels through PCANSIM_CHANNELS, e.g. "0x51=PCAN-USB FD;0x509=PCAN-USB Pro FD".
void seedFromEnvironment(State &s)
{
    if (s.seeded)
        return;
    s.seeded = true;
    const char *spec = std::getenv("PCANSIM_CHANNELS");
    if (!spec)
        return;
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
            channel.condition = 1;
            channel.hardwareName = item.substr(eq + 1);
            channel.versionText = "simulated";
            s.channels[uint16_t(std::strtoul(item.substr(0, eq).c_str(), nullptr, 0))] = channel;
        }
        start = end + 1;
    }
}

// Takes the state's lock and seeds it once.
struct Locked
{
    Locked()
        : guard(state().lock)
    {
        seedFromEnvironment(state());
    }
    State *operator->() { return &state(); }
    State *get() { return &state(); }
    std::lock_guard<std::mutex> guard;
};

std::string format(const char *fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string hex(const uint8_t *bytes, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += format("%02X", bytes[i]);
    return out;
}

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

uint32_t readRecord(uint16_t handle, bool fd, void *message, void *stamp)
{
    Locked s;
    s->calls.push_back(format(fd ? "CAN_ReadFD(0x%X)" : "CAN_Read(0x%X)", handle));
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (!channel->initialized)
        return kSimNotInitialized;
    if (channel->fdInitialized != fd)
        return kSimIllegalOperation;
    if (channel->queue.empty())
        return kReceiveEmpty;
    const Entry entry = channel->queue.front();
    channel->queue.pop_front();
    if (entry.status != kOk)
        return entry.status;
    put32(message, 0, entry.id);
    put8(message, 4, entry.type);
    put8(message, 5, entry.lengthOrDlc);
    std::memcpy(
        static_cast<uint8_t *>(message) + 6, entry.data, fd ? kFdRecordData : kClassicRecordData);
    if (stamp) {
        if (fd) {
            const uint64_t micros = 123456789;
            std::memcpy(stamp, &micros, 8);
        } else {
            put32(stamp, 0, 123456);
            std::memset(static_cast<uint8_t *>(stamp) + 4, 0, 4);
        }
    }
    return kOk;
}

uint32_t writeRecord(uint16_t handle, bool fd, const void *message)
{
    Locked s;
    const int dataBytes = fd ? kFdRecordData : kClassicRecordData;
    const uint8_t *data = static_cast<const uint8_t *>(message) + 6;
    s->calls.push_back(format(fd ? "CAN_WriteFD(0x%X, id=0x%X, type=0x%02X, dlc=%u, data=%s)"
                                 : "CAN_Write(0x%X, id=0x%X, type=0x%02X, len=%u, data=%s)",
        handle, get32(message, 0), get8(message, 4), get8(message, 5),
        hex(data, dataBytes).c_str()));
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (!channel->initialized)
        return kSimNotInitialized;
    if (channel->fdInitialized != fd)
        return kSimIllegalOperation;
    if (channel->writeResult != kOk)
        return channel->writeResult;
    if (channel->loopback) {
        Entry entry;
        entry.fd = fd;
        entry.id = get32(message, 0);
        entry.type = get8(message, 4);
        entry.lengthOrDlc = get8(message, 5);
        std::memcpy(entry.data, data, dataBytes);
        channel->queue.push_back(entry);
    }
    return kOk;
}

uint32_t initializeChannel(uint16_t handle, bool fd, const std::string &call)
{
    Locked s;
    s->calls.push_back(call);
    Channel *channel = find(s.get(), handle);
    if (!channel)
        return kSimIllegalHandle;
    if (channel->initialized)
        return kSimNotInitialized;
    if (fd && !(channel->features & 1))
        return kSimIllegalOperation;
    if (channel->initializeResult != kOk)
        return channel->initializeResult;
    channel->initialized = true;
    channel->fdInitialized = fd;
    return kOk;
}

} // namespace

// ---- the PCAN-Basic calls ----

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_Initialize(
    uint16_t channel, uint16_t btr0btr1, uint8_t hardwareType, uint32_t ioPort, uint16_t interrupt)
{
    return initializeChannel(channel, false,
        format("CAN_Initialize(0x%X, 0x%04X, %u, %u, %u)", channel, btr0btr1, hardwareType, ioPort,
            interrupt));
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_InitializeFD(uint16_t channel, char *timing)
{
    return initializeChannel(channel, true,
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
    c->initialized = false;
    c->fdInitialized = false;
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
        if (parameter == 13 && length >= 4) {
            put32(buffer, 0, 0); // unavailable
            return kOk;
        }
        return kSimIllegalHandle;
    }
    auto failure = c->getValueFailures.find(parameter);
    if (failure != c->getValueFailures.end()) {
        if (failure->second.successesLeft > 0)
            --failure->second.successesLeft;
        else
            return failure->second.status;
    }
    switch (parameter) {
    case 13:
    case 22:
        if (length < 4)
            return kSimIllegalParameter;
        put32(buffer, 0, parameter == 13 ? c->condition : c->features);
        return kOk;
    case 6:
    case 14: {
        const std::optional<std::string> &text = parameter == 6 ? c->versionText : c->hardwareName;
        if (!text || length == 0)
            return kSimIllegalParameter;
        copyText(static_cast<char *>(buffer), length, *text);
        return kOk;
    }
    default:
        return kSimIllegalParameter;
    }
}

#ifndef PCANSIM_WITHOUT_OPTIONAL
PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_SetValue(
    uint16_t channel, uint8_t parameter, void *buffer, uint32_t length)
{
    Locked s;
    const uint32_t value = length >= 4 ? get32(buffer, 0) : 0;
    s->calls.push_back(format("CAN_SetValue(0x%X, %u, %u, %u)", channel, parameter, length, value));
    Channel *c = find(s.get(), channel);
    if (!c)
        return kSimIllegalHandle;
    if (length < 4)
        return kSimIllegalParameter;
    switch (parameter) {
    case 7:
    case 8:
    case 15:
    case 30: {
        auto failure = c->setValueFailures.find(parameter);
        if (failure != c->setValueFailures.end())
            return failure->second;
        c->values[parameter] = value;
        return kOk;
    }
    default:
        return kSimIllegalParameter;
    }
}

PCANSIM_EXPORT uint32_t PCANSIM_CALL CAN_GetErrorText(
    uint32_t error, uint16_t language, char *buffer)
{
    Locked s;
    s->calls.push_back(format("CAN_GetErrorText(0x%08X, %u)", error, language));
    if (s->errorTextResult != kOk)
        return s->errorTextResult;
    copyText(buffer, 256, s->errorText ? *s->errorText : format("simulated error 0x%08X", error));
    return kOk;
}
#endif

// ---- control interface for the tests ----

PCANSIM_EXPORT void pcansim_reset()
{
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
    s->channels[handle] = channel;
}

namespace {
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
                 const uint8_t *data, std::size_t size)
{
    withChannel(handle, [&](Channel &c) {
        Entry entry;
        entry.fd = fd;
        entry.id = id;
        entry.type = type;
        entry.lengthOrDlc = lengthOrDlc;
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
        c.queue.push_back(entry);
    });
}

PCANSIM_EXPORT void pcansim_setLoopback(uint16_t handle, int on)
{
    withChannel(handle, [&](Channel &c) { c.loopback = on != 0; });
}

PCANSIM_EXPORT int pcansim_queuedCount(uint16_t handle)
{
    Locked s;
    const Channel *c = find(s.get(), handle);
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
    if (index < 0 || size_t(index) >= s->calls.size())
        return -1;
    const std::string &text = s->calls[size_t(index)];
    if (buffer && size > 0) {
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
