#pragma once

#include "canmessage.h"

#include <cstdint>

// How long a frame occupies the bus, estimated from its length and the bit rates. Stuff bits
// are assumed at one per five exposed bits; error frames take no time (they are reports of the
// controller, not frames that were on the wire).
namespace BusTime {

// Fixed bits of a classic frame including the three-bit intermission, and the bits of it
// exposed to stuffing, for standard and extended identifiers.
inline constexpr quint64 kClassicFixedBitsStd = 47;
inline constexpr quint64 kClassicFixedBitsExt = 67;
inline constexpr quint64 kClassicStuffedBitsStd = 34;
inline constexpr quint64 kClassicStuffedBitsExt = 54;
// CAN FD arbitration-phase bits.
inline constexpr quint64 kFdArbitrationBitsStd = 32;
inline constexpr quint64 kFdArbitrationBitsExt = 55;
// CAN FD data-phase overhead and CRC lengths.
inline constexpr quint64 kFdDataOverheadBits = 10;
inline constexpr quint64 kFdCrcBitsShort = 17; // up to 16 data bytes
inline constexpr quint64 kFdCrcBitsLong = 21;
inline constexpr quint64 kFdShortCrcMaxBytes = 16;
inline constexpr quint64 kNsPerSecond = 1000000000u;

// Data bytes a frame puts on the bus: its length, none for a remote frame.
inline quint64 payloadBytes(const CanMessage &msg)
{
    return msg.isRemote() ? 0 : msg.length();
}

// Bus time in nanoseconds at the given rates (bits per second). A data rate of 0 means the
// data phase runs at the nominal rate; a nominal rate of 0 gives 0.
quint64 frameNs(const CanMessage &msg, int nominalBitRate, int dataBitRate);

// The frame's bit counts, split into the parts sent at the nominal and at the data rate.
struct Bits
{
    quint64 nominal = 0;
    quint64 data = 0; // CAN FD data phase; 0 for classic frames
};
Bits frameBits(const CanMessage &msg);

} // namespace BusTime
