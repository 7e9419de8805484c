#pragma once

// The gs_usb wire as the simulated adapter's firmware writes and reads it. Kept apart from the
// transport library's own definitions on purpose: a wrong constant on either side then shows
// up in the tests instead of agreeing with itself.

#include "simtypes.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace simwire {

inline constexpr std::uint32_t kEchoReceived = 0xFFFFFFFF;
inline constexpr std::uint32_t kErrorFlag = 0x20000000;
inline constexpr std::uint32_t kRemoteFlag = 0x40000000;
inline constexpr std::uint32_t kExtendedFlag = 0x80000000;
inline constexpr std::uint32_t kModeListenOnly = 0x001;
inline constexpr std::uint32_t kModeHwTimestamp = 0x010;
inline constexpr std::uint32_t kModeFd = 0x100;
inline constexpr std::uint32_t kModeBusErrorReporting = 0x1000;
inline constexpr std::uint32_t kModeHostBusOffRecovery = 0x40000;
inline constexpr std::uint32_t kModeFlagsKnown = 0x001 | 0x004 | 0x008 | 0x010 | 0x100;
inline constexpr std::uint8_t kFlagOverflow = 0x01;
inline constexpr std::uint8_t kFlagFd = 0x02;
inline constexpr std::uint8_t kFlagEsi = 0x08;
inline constexpr std::uint8_t kFlagBrs = 0x04;
inline constexpr int kClassicFrameSize = 20;
inline constexpr int kFdFrameSize = 76;
inline constexpr std::uint32_t kFeatureTermination = 0x800;
inline constexpr std::uint8_t kEndpointIn = 0x81;
inline constexpr std::uint8_t kEndpointOut = 0x02;
inline constexpr std::uint8_t kLengths[16]
    = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 };

inline std::uint8_t dlcFor(std::uint8_t length)
{
    for (std::uint8_t dlc = 0; dlc < 15; ++dlc) {
        if (kLengths[dlc] >= length)
            return dlc;
    }
    return 15;
}

inline void put32(std::uint8_t *out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t(value >> (8 * i));
}

inline std::uint32_t get32(const std::uint8_t *in)
{
    return std::uint32_t(in[0]) | (std::uint32_t(in[1]) << 8) | (std::uint32_t(in[2]) << 16)
        | (std::uint32_t(in[3]) << 24);
}

// Size of one frame to the host: set by the frame's own FD flag, plus the time stamp when the
// channel runs with hardware time stamps. A classic frame on an FD channel stays classic.
inline int hostFrameSize(bool fdFrame, std::uint32_t channelFlags)
{
    return (fdFrame ? kFdFrameSize : kClassicFrameSize)
        + ((channelFlags & kModeHwTimestamp) ? 4 : 0);
}

// The first ten words of the constants record.
inline void putConstants(
    std::uint8_t *out, std::uint32_t feature, std::uint32_t clock, const SimTimingLimits &limits)
{
    const std::uint32_t words[]
        = { feature, clock, limits.tseg1Min, limits.tseg1Max, limits.tseg2Min, limits.tseg2Max,
              limits.sjwMax, limits.brpMin, limits.brpMax, limits.brpInc };
    for (std::size_t i = 0; i < std::size(words); ++i)
        put32(out + 4 * i, words[i]);
}

} // namespace simwire
