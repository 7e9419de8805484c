/*
 * Estimates how long a frame occupies the bus. frameBits counts its bits, split into the parts
 * sent at the nominal and at the data rate, and frameNs divides each part by its rate.
 */
#include "bustime.h"

namespace BusTime {

Bits frameBits(const CanMessage &msg)
{
    const quint64 n = payloadBytes(msg);
    const bool ext = msg.isExtended();
    if (!msg.isFd()) {
        const quint64 fixed = ext ? kClassicFixedBitsExt : kClassicFixedBitsStd;
        const quint64 stuffed = ext ? kClassicStuffedBitsExt : kClassicStuffedBitsStd;
        // One stuff bit per five exposed fixed and data bits, rounded down. An eight-byte standard
        // frame gives 47 + 64 + 98 / 5 = 130 bits.
        return { fixed + 8 * n + (stuffed + 8 * n) / 5, 0 };
    }
    const quint64 crc = n <= kFdShortCrcMaxBytes ? kFdCrcBitsShort : kFdCrcBitsLong;
    const quint64 data = 8 * n + kFdDataOverheadBits + crc + (8 * n + 9) / 5 + crc / 4;
    return { ext ? kFdArbitrationBitsExt : kFdArbitrationBitsStd, data };
}

quint64 frameNs(const CanMessage &msg, int nominalBitRate, int dataBitRate)
{
    if (msg.isErrorFrame() || nominalBitRate <= 0)
        return 0;
    const Bits bits = frameBits(msg);
    const quint64 nominal = quint64(nominalBitRate);
    // Only a bit-rate-switched FD frame sends its data phase at the data rate; otherwise all bits
    // go at the nominal rate. For example, 130 bits at 500000 bit/s give 260000 ns.
    if (msg.isFd() && msg.isBrs() && dataBitRate > 0) {
        quint64 ns = bits.nominal * kNsPerSecond / nominal;
        if (bits.data != 0)
            ns += bits.data * kNsPerSecond / quint64(dataBitRate);
        return ns;
    }
    return (bits.nominal + bits.data) * kNsPerSecond / nominal;
}

} // namespace BusTime
