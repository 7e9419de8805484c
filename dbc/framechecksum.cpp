/*
 * Computes one-byte frame checksums over a payload: XOR, a modular sum, CRC-8 variants and two
 * E2E-profile CRCs that mix in a data id. The skip list marks bytes left out, and the counter
 * picks the profile 2 data id. Each kind also maps to a lowercase name for storage and a
 * translated text for display.
 */
#include "framechecksum.h"

#include <QCoreApplication>

namespace {

constexpr quint8 kJ1850Polynomial = 0x1D;
constexpr quint8 kH2FPolynomial = 0x2F;

// CRC-8 register update for one byte, most significant bit first.
quint8 crcStep(quint8 crc, quint8 byte, quint8 polynomial)
{
    // The byte enters at the top of the register, then eight shifts apply the polynomial whenever
    // the bit shifted out is set.
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x80) ? quint8((crc << 1) ^ polynomial) : quint8(crc << 1);
    return crc;
}

} // namespace

quint8 FrameChecksum::crc8(
    const quint8 *data, int n, quint8 polynomial, quint8 start, quint8 finalXor)
{
    quint8 crc = start;
    for (int i = 0; i < n; ++i)
        crc = crcStep(crc, data[i], polynomial);
    return crc ^ finalXor;
}

quint8 FrameChecksum::compute(const ChecksumSettings &settings, const quint8 *data, int n,
    const QList<bool> &skip, quint64 counter)
{
    // Positions beyond the end of skip count as covered, so an empty skip list covers all n bytes.
    auto covered = [&](int i) { return i >= skip.size() || !skip.at(i); };
    // The register runs over the covered bytes; the E2E profiles add their data id.
    auto crcOver = [&](quint8 crc, quint8 polynomial) {
        for (int i = 0; i < n; ++i) {
            if (covered(i))
                crc = crcStep(crc, data[i], polynomial);
        }
        return crc;
    };
    switch (settings.kind) {
    case ChecksumKind::Xor: {
        quint8 x = 0;
        for (int i = 0; i < n; ++i) {
            if (covered(i))
                x ^= data[i];
        }
        return x;
    }
    case ChecksumKind::Sum: {
        quint8 sum = 0;
        for (int i = 0; i < n; ++i) {
            // The sum wraps modulo 256: bytes 0xF0 and 0x20 give 0x10.
            if (covered(i))
                sum = quint8(sum + data[i]);
        }
        return sum;
    }
    case ChecksumKind::Crc8SaeJ1850:
        return crcOver(0xFF, kJ1850Polynomial) ^ 0xFF;
    case ChecksumKind::Crc8Custom:
        return crcOver(settings.startValue, settings.polynomial) ^ settings.finalXor;
    // Profile 1 feeds the data id into a zero register, low byte then high byte, before the
    // payload, with no final XOR.
    case ChecksumKind::E2eProfile1: {
        quint8 crc = 0x00;
        crc = crcStep(crc, quint8(settings.dataId & 0xFF), kJ1850Polynomial);
        crc = crcStep(crc, quint8(settings.dataId >> 8), kJ1850Polynomial);
        return crcOver(crc, kJ1850Polynomial);
    }
    case ChecksumKind::E2eProfile2: {
        // With dataIds set, the counter selects an id cyclically: 16 ids and counter 18 give
        // dataIds[2]; otherwise the low byte of dataId is used.
        const quint8 dataId = settings.dataIds.isEmpty()
            ? quint8(settings.dataId & 0xFF)
            : settings.dataIds.at(qsizetype(counter % quint64(settings.dataIds.size())));
        const quint8 crc = crcOver(0xFF, kH2FPolynomial);
        // Here the data id is fed after the payload, and the register is then inverted.
        return crcStep(crc, dataId, kH2FPolynomial) ^ 0xFF;
    }
    }
    // Reached only for a kind value outside the enumerators.
    return 0;
}

QString FrameChecksum::kindName(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::Xor:
        return QStringLiteral("xor");
    case ChecksumKind::Sum:
        return QStringLiteral("sum");
    case ChecksumKind::Crc8SaeJ1850:
        return QStringLiteral("crc8-sae-j1850");
    case ChecksumKind::Crc8Custom:
        return QStringLiteral("crc8");
    case ChecksumKind::E2eProfile1:
        return QStringLiteral("e2e-p1");
    case ChecksumKind::E2eProfile2:
        return QStringLiteral("e2e-p2");
    }
    return {};
}

std::optional<ChecksumKind> FrameChecksum::kindFromName(const QString &name)
{
    // Compares case-sensitively against kindName's texts; any other name, including a different
    // case, gives nullopt.
    for (ChecksumKind kind : kAllKinds) {
        if (kindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

QString FrameChecksum::kindText(ChecksumKind kind)
{
    switch (kind) {
    case ChecksumKind::Xor:
        return QCoreApplication::translate("FrameChecksum", "XOR of bytes");
    case ChecksumKind::Sum:
        return QCoreApplication::translate("FrameChecksum", "Sum of bytes");
    case ChecksumKind::Crc8SaeJ1850:
        return QCoreApplication::translate("FrameChecksum", "CRC-8 SAE J1850");
    case ChecksumKind::Crc8Custom:
        return QCoreApplication::translate("FrameChecksum", "CRC-8 (polynomial, start value)");
    case ChecksumKind::E2eProfile1:
        return QCoreApplication::translate("FrameChecksum", "AUTOSAR E2E profile 1");
    case ChecksumKind::E2eProfile2:
        return QCoreApplication::translate("FrameChecksum", "AUTOSAR E2E profile 2");
    }
    return {};
}
