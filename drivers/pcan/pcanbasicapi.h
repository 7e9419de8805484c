#pragma once

// Our own declarations of the PCAN-Basic calls and records this program uses, written to the
// library's documented binary layout (natural alignment, no packing). The vendor library is
// loaded at run time, so nothing here is linked; the simulated library in the tests
// implements the same calls.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PCAN_API __stdcall
#else
#define PCAN_API
#endif

namespace pcanbasic {

using Handle = uint16_t;
using Status = uint32_t;
using Parameter = uint8_t;
using BitrateCode = uint16_t; // BTR0/BTR1 register pair of the SJA1000-style timing
using HardwareType = uint8_t;
using MessageType = uint8_t;
using Language = uint16_t;
constexpr uint16_t kLanguageEnglish = 0x09;

// A classic CAN record as CAN_Read fills it and CAN_Write takes it.
struct Message
{
    uint32_t id;
    MessageType type;
    uint8_t length; // payload bytes, 0-8
    uint8_t data[8];
};

// The time-stamp area of CAN_Read: milliseconds, their overflow count and the microseconds
// within the millisecond.
struct TimeStamp
{
    uint32_t millis;
    uint16_t millisOverflow;
    uint16_t micros;
};

// A CAN FD record as CAN_ReadFD fills it and CAN_WriteFD takes it.
struct MessageFd
{
    uint32_t id;
    MessageType type;
    uint8_t dlc; // data-length code, 0-15
    uint8_t data[64];
};

// The time-stamp area of CAN_ReadFD: microseconds.
using TimeStampFd = uint64_t;

static_assert(offsetof(Message, type) == 4 && offsetof(Message, length) == 5
    && offsetof(Message, data) == 6 && sizeof(Message) == 16);
static_assert(sizeof(TimeStamp) == 8);
static_assert(offsetof(MessageFd, type) == 4 && offsetof(MessageFd, dlc) == 5
    && offsetof(MessageFd, data) == 6 && sizeof(MessageFd) == 72);

// Status values and bits.
constexpr Status kOk = 0;
constexpr Status kOverrun = 0x02; // the controller's receive buffer overran
constexpr Status kBusLight = 0x04; // an error counter reached the "light" limit
constexpr Status kBusHeavy = 0x08; // an error counter reached the warning limit
constexpr Status kBusOff = 0x10;
constexpr Status kReceiveEmpty = 0x20; // nothing left in the receive queue
constexpr Status kQueueOverrun = 0x40; // the library's receive queue overran
constexpr Status kBusPassive = 0x40000;
// The bus-status bits a read may answer while still filling in a valid record.
constexpr Status kBusStatusBits = kBusLight | kBusHeavy | kBusOff | kBusPassive;
// Hardware errors: an adapter unplugged while open answers reads and writes with these.
constexpr Status kErrorNoDriver = 0x200;
constexpr Status kErrorIllegalHardware = 0x1400;
constexpr Status kErrorIllegalNet = 0x1800;
constexpr Status kErrorIllegalClient = 0x1C00;
constexpr Status kHardwareErrors
    = kErrorNoDriver | kErrorIllegalHardware | kErrorIllegalNet | kErrorIllegalClient;

// Message-type bits.
constexpr MessageType kTypeRemote = 0x01; // remote frame (classic records only)
constexpr MessageType kTypeExtended = 0x02; // 29-bit identifier
constexpr MessageType kTypeFd = 0x04;
constexpr MessageType kTypeBrs = 0x08;
constexpr MessageType kTypeEsi = 0x10; // the sender of an FD frame was error passive
constexpr MessageType kTypeEcho = 0x20; // the library's copy of a frame sent by this client
constexpr MessageType kTypeErrorFrame = 0x40;
constexpr MessageType kTypeStatus = 0x80; // a status record, not a frame

// Parameters of CAN_GetValue / CAN_SetValue.
constexpr Parameter kParamChannelVersion = 6; // text, 256 bytes: the channel driver's version
constexpr Parameter kParamBusOffAutoReset = 7; // 4 bytes
constexpr Parameter kParamListenOnly = 8; // 4 bytes; takes effect at initialisation
constexpr Parameter kParamChannelCondition = 13; // 4 bytes
constexpr Parameter kParamHardwareName = 14; // text, 256 bytes
constexpr Parameter kParamReceiveStatus = 15; // 4 bytes
constexpr Parameter kParamChannelFeatures = 22; // 4 bytes
constexpr Parameter kParamAllowStatusFrames = 30; // 4 bytes
constexpr Parameter kParamAllowErrorFrames = 0x20; // 4 bytes; bus errors reach reads
constexpr Parameter kParamFirmwareVersion = 0x29; // text, 256 bytes; unknown to older libraries

// Channel conditions: bit 0 = connectable, bit 1 = in use elsewhere. 3 is a channel PCAN-View
// holds that can still be connected to.
constexpr uint32_t kConditionAvailable = 1;
constexpr uint32_t kConditionOccupied = 2;
constexpr uint32_t kConditionSharedWithView = 3;
constexpr uint32_t kFeatureFd = 0x01;

// Text buffers (hardware name, version, error text) are this long.
constexpr uint32_t kTextBufferSize = 256;

using InitializeFn = Status(PCAN_API *)(Handle channel, BitrateCode btr0btr1,
    HardwareType hardwareType, uint32_t ioPort, uint16_t interrupt);
using InitializeFdFn = Status(PCAN_API *)(Handle channel, char *timing);
using UninitializeFn = Status(PCAN_API *)(Handle channel);
using ResetFn = Status(PCAN_API *)(Handle channel);
using GetStatusFn = Status(PCAN_API *)(Handle channel);
using ReadFn = Status(PCAN_API *)(Handle channel, Message *message, TimeStamp *timestamp);
using ReadFdFn = Status(PCAN_API *)(Handle channel, MessageFd *message, TimeStampFd *timestamp);
using WriteFn = Status(PCAN_API *)(Handle channel, Message *message);
using WriteFdFn = Status(PCAN_API *)(Handle channel, MessageFd *message);
using FilterMessagesFn
    = Status(PCAN_API *)(Handle channel, uint32_t fromId, uint32_t toId, uint8_t mode);
using GetValueFn
    = Status(PCAN_API *)(Handle channel, Parameter parameter, void *buffer, uint32_t bufferLength);
using SetValueFn
    = Status(PCAN_API *)(Handle channel, Parameter parameter, void *buffer, uint32_t bufferLength);
using GetErrorTextFn = Status(PCAN_API *)(Status error, Language language, char *buffer);

} // namespace pcanbasic
