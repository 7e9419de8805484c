#pragma once

// The CAN FD data-length codes, the one table every layer reads: the frame type, the trace
// files and the gs_usb transport library. No Qt here, so the transport library can use it.

#include <array>
#include <cstdint>

namespace canfd {

// Bytes a data-length code of 0 to 15 stands for in a CAN FD frame.
inline constexpr std::array<std::uint8_t, 16> kLengths
    = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64 };

// Codes above 15 are taken as 15.
constexpr std::uint8_t dlcToLength(unsigned dlc)
{
    return kLengths[dlc > 15 ? 15 : dlc];
}

// The smallest code whose length holds the bytes; above 64 gives 15.
constexpr std::uint8_t lengthToDlc(unsigned long long length)
{
    for (std::uint8_t dlc = 0; dlc < 15; ++dlc) {
        if (kLengths[dlc] >= length)
            return dlc;
    }
    return 15;
}

// Whether a CAN FD frame can carry exactly this many bytes.
constexpr bool isLength(long long length)
{
    return length >= 0 && length <= 64
        && kLengths[lengthToDlc(static_cast<unsigned long long>(length))] == length;
}

} // namespace canfd
