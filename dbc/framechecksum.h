#pragma once

#include <QList>
#include <QString>

#include <optional>

// The checksums a transmitted frame can carry, computed over the frame's bytes each time it is
// sent. Pure functions: no state, no allocation.
//
// Every kind covers the payload bytes in order, leaving out the bytes that hold bits of the
// checksum signal itself:
// - Xor: the XOR of those bytes. Sum: their sum modulo 256.
// - Crc8SaeJ1850: CRC-8 SAE J1850 (polynomial 0x1D, start 0xFF, final XOR 0xFF).
// - Crc8Custom: CRC-8 with the user's polynomial, start value and final XOR (not reflected).
// - E2eProfile1: the AUTOSAR E2E profile 1 CRC: CRC-8 SAE J1850 polynomial with start and
//   final XOR 0x00, over the data id (low byte, then high byte: data id mode "both"), then the
//   bytes.
// - E2eProfile2: the AUTOSAR E2E profile 2 CRC: CRC-8H2F (polynomial 0x2F, start 0xFF, final
//   XOR 0xFF) over the bytes, then the data id that the list holds for the frame's counter
//   value (dataIds[counter mod its size]; the single data id when the list is empty).
// The checksum field gets the low bits of the result when it is narrower than 8 bits.
enum class ChecksumKind : quint8 {
    Xor,
    Sum,
    Crc8SaeJ1850,
    Crc8Custom,
    E2eProfile1,
    E2eProfile2,
};

struct ChecksumSettings
{
    QString signalName; // the checksum signal; empty: the row has no checksum
    ChecksumKind kind = ChecksumKind::Crc8SaeJ1850;
    quint8 polynomial = 0x1D; // Crc8Custom
    quint8 startValue = 0xFF; // Crc8Custom
    quint8 finalXor = 0x00; // Crc8Custom
    quint16 dataId = 0; // E2E profiles 1 and 2
    QList<quint8> dataIds; // E2E profile 2: per counter value

    bool enabled() const { return !signalName.isEmpty(); }
    bool operator==(const ChecksumSettings &) const = default;
};

namespace FrameChecksum {

// CRC-8, most significant bit first, over n bytes.
quint8 crc8(const quint8 *data, int n, quint8 polynomial, quint8 start, quint8 finalXor);

// The checksum of a payload; `skip[i]` marks the bytes left out (those of the checksum
// signal); `counter` is the raw value of the frame's counter (E2E profile 2 picks its data id
// by it).
quint8 compute(const ChecksumSettings &settings, const quint8 *data, int n, const QList<bool> &skip,
    quint64 counter);

// Names used in transmit list files: "xor", "sum", "crc8-sae-j1850", "crc8", "e2e-p1",
// "e2e-p2".
QString kindName(ChecksumKind kind);
std::optional<ChecksumKind> kindFromName(const QString &name);
// What the user reads: "XOR of bytes", "CRC-8 SAE J1850", ...
QString kindText(ChecksumKind kind);
inline constexpr ChecksumKind kAllKinds[] = {
    ChecksumKind::Xor,
    ChecksumKind::Sum,
    ChecksumKind::Crc8SaeJ1850,
    ChecksumKind::Crc8Custom,
    ChecksumKind::E2eProfile1,
    ChecksumKind::E2eProfile2,
};

} // namespace FrameChecksum
