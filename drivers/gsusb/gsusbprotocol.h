#pragma once

// The gs_usb wire protocol as this program speaks it: USB ids and endpoints, the vendor control
// requests with their record layouts, and the host frame that travels on the bulk endpoints.
// Every multi-byte field on the wire is little-endian.

#include <cstdint>

namespace gsusb {

inline constexpr std::uint16_t kVendorId = 0x1D50;
inline constexpr std::uint16_t kProductId = 0x606F;
inline constexpr std::uint16_t kProductIdAlt = 0x6070;

inline constexpr int kInterface = 0;
inline constexpr std::uint8_t kEndpointIn = 0x81; // frames from the adapter
inline constexpr std::uint8_t kEndpointOut = 0x02; // frames to the adapter

// Vendor requests addressed to the interface.
inline constexpr std::uint8_t kRequestTypeOut = 0x41;
inline constexpr std::uint8_t kRequestTypeIn = 0xC1;
inline constexpr unsigned kControlTimeoutMs = 1000;

enum Request : std::uint8_t {
    kRequestHostFormat = 0,
    kRequestBitTiming = 1,
    kRequestMode = 2,
    kRequestBitTimingConst = 4,
    kRequestDeviceConfig = 5,
    kRequestTimestamp = 6,
    kRequestDataBitTiming = 10,
    kRequestBitTimingConstExt = 11,
    kRequestSetTermination = 12,
    kRequestGetTermination = 13,
};

// Host format: the host announces little-endian frames with this 32-bit value.
inline constexpr std::uint32_t kHostFormatValue = 0x0000BEEF;

inline constexpr std::uint16_t kDeviceConfigSize = 12;
inline constexpr std::uint16_t kTimingSize = 20;
inline constexpr std::uint16_t kModeSize = 8;
inline constexpr std::uint16_t kBitTimingConstSize = 40; // plain form: 10 words
inline constexpr std::uint16_t kBitTimingConstExtSize = 72; // extended form: 18 words
inline constexpr std::uint16_t kWordSize = 4;

// Mode record, word 0.
inline constexpr std::uint32_t kModeReset = 0;
inline constexpr std::uint32_t kModeStart = 1;

// Mode flags (mode record word 1); the same bits announce the features in the constants record.
inline constexpr std::uint32_t kModeListenOnly = 0x001;
inline constexpr std::uint32_t kModeTripleSample = 0x004;
inline constexpr std::uint32_t kModeOneShot = 0x008;
inline constexpr std::uint32_t kModeHwTimestamp = 0x010;
inline constexpr std::uint32_t kModeFd = 0x100;
inline constexpr std::uint32_t kFeatureTermination = 0x800;
inline constexpr std::uint32_t kModeBusErrorReporting = 0x1000;

// Host frame.
inline constexpr std::uint32_t kEchoIdReceived = 0xFFFFFFFF;
inline constexpr std::uint32_t kIdMask = 0x1FFFFFFF;
inline constexpr std::uint32_t kIdErrorFlag = 0x20000000;
inline constexpr std::uint32_t kIdRemoteFlag = 0x40000000;
inline constexpr std::uint32_t kIdExtendedFlag = 0x80000000;

inline constexpr std::uint8_t kFrameFlagOverflow = 0x01;
inline constexpr std::uint8_t kFrameFlagFd = 0x02;
inline constexpr std::uint8_t kFrameFlagBrs = 0x04;
inline constexpr std::uint8_t kFrameFlagEsi = 0x08; // error-state indicator of an FD frame

inline constexpr int kFrameHeaderSize = 12;
inline constexpr int kFrameChannelOffset = 9; // a transfer this short does not name its channel
inline constexpr int kClassicDataSize = 8;
inline constexpr int kFdDataSize = 64;
inline constexpr int kTimestampSize = 4;
inline constexpr int kFrameSizeClassic = kFrameHeaderSize + kClassicDataSize; // 20
inline constexpr int kFrameSizeFd = kFrameHeaderSize + kFdDataSize; // 76
inline constexpr int kFrameSizeMax = kFrameSizeFd + kTimestampSize; // 80
inline constexpr int kClassicTimestampOffset = kFrameSizeClassic; // 20

// Size of every host frame of a channel started with these mode flags.
constexpr int frameSizeForMode(std::uint32_t flags)
{
    return ((flags & kModeFd) ? kFrameSizeFd : kFrameSizeClassic)
        + ((flags & kModeHwTimestamp) ? kTimestampSize : 0);
}

// Error reports (identifier word with kIdErrorFlag): class bits and data bytes.
inline constexpr std::uint32_t kErrorClassTxTimeout = 0x01;
inline constexpr std::uint32_t kErrorClassController = 0x04;
inline constexpr std::uint32_t kErrorClassProtocol = 0x08;
inline constexpr std::uint32_t kErrorClassNoAck = 0x20;
inline constexpr std::uint32_t kErrorClassBusOff = 0x40;

inline constexpr int kErrorByteController = 1;
inline constexpr int kErrorByteDeviceLosses = 5;
inline constexpr int kErrorByteTxCounter = 6;
inline constexpr int kErrorByteRxCounter = 7;

inline constexpr std::uint8_t kControllerRxOverflow = 0x01;
inline constexpr std::uint8_t kControllerRxWarning = 0x04;
inline constexpr std::uint8_t kControllerTxWarning = 0x08;
inline constexpr std::uint8_t kControllerRxPassive = 0x10;
inline constexpr std::uint8_t kControllerTxPassive = 0x20;
inline constexpr std::uint8_t kControllerActive = 0x40;

inline void putLe32(std::uint8_t *out, std::uint32_t value)
{
    out[0] = std::uint8_t(value);
    out[1] = std::uint8_t(value >> 8);
    out[2] = std::uint8_t(value >> 16);
    out[3] = std::uint8_t(value >> 24);
}

inline std::uint32_t getLe32(const std::uint8_t *in)
{
    return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16)
        | (std::uint32_t(in[3]) << 24);
}

} // namespace gsusb
