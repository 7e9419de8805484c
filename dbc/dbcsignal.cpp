#include "dbcsignal.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr int kMaxSignalBits = 64;
constexpr int kMaxDecimals = 6;
// A single precision value holds about 7 significant decimal digits; more would show the
// binary rounding of values such as 0.1.
constexpr int kFloat32Digits = 7;

inline bool bitAt(const quint8 *data, int position)
{
    return (data[position / 8] >> (position % 8)) & 1u;
}
}

std::optional<quint64> DbcSignal::extractBits(const quint8 *data, int byteCount) const
{
    if (!data || byteCount <= 0 || bitLength == 0 || bitLength > kMaxSignalBits)
        return std::nullopt;

    quint64 value = 0;
    if (!motorola) {
        // Intel: startBit is the least significant bit; the value runs towards higher positions.
        for (int i = 0; i < bitLength; ++i) {
            const int p = startBit + i;
            if (p / 8 >= byteCount)
                return std::nullopt;
            if (bitAt(data, p))
                value |= quint64(1) << i;
        }
    } else {
        // Motorola: startBit is the most significant bit; walk down within a byte, then jump
        // from its lowest bit to the highest bit of the next byte.
        int p = startBit;
        for (int i = 0; i < bitLength; ++i) {
            if (p < 0 || p / 8 >= byteCount)
                return std::nullopt;
            value = (value << 1) | (bitAt(data, p) ? 1u : 0u);
            p = (p % 8 != 0) ? p - 1 : p + 15;
        }
    }
    return value;
}

qint64 DbcSignal::rawValue(quint64 bits) const
{
    if (isSigned && valueType == SignalValueType::Integer && bitLength > 0
        && bitLength < kMaxSignalBits && (bits >> (bitLength - 1)) & 1u)
        bits |= ~quint64(0) << bitLength;
    return qint64(bits);
}

double DbcSignal::physicalFromBits(quint64 bits) const
{
    double converted;
    switch (valueType) {
    case SignalValueType::Float32:
        converted = double(std::bit_cast<float>(quint32(bits)));
        break;
    case SignalValueType::Float64:
        converted = std::bit_cast<double>(bits);
        break;
    case SignalValueType::Integer:
    default:
        // Unsigned values with bit 63 set convert to their true magnitude.
        converted = isSigned ? double(rawValue(bits)) : double(bits);
        break;
    }
    return converted * factor + offset;
}

double DbcSignal::decode(const quint8 *data, int byteCount, bool *ok, qint64 *raw) const
{
    const std::optional<quint64> bits = extractBits(data, byteCount);
    if (ok)
        *ok = bits.has_value();
    if (!bits)
        return 0.0;
    if (raw)
        *raw = rawValue(*bits);
    return physicalFromBits(*bits);
}

int DbcSignal::decimals() const
{
    return decimalsFor(factor, offset);
}

int DbcSignal::decimalsFor(double factor, double offset)
{
    // The decimals a number written in a DBC file has: scaled by powers of ten until it is
    // whole, within the rounding its decimal text picked up on the way to a double.
    auto needed = [](double x) {
        if (!std::isfinite(x))
            return 0;
        x = std::fabs(x);
        double scaled = x;
        for (int d = 0; d < kMaxDecimals; ++d) {
            if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled))
                return d;
            scaled *= 10.0;
        }
        return kMaxDecimals;
    };
    return std::max(needed(factor), needed(offset));
}

QString DbcSignal::formatValue(double physical, std::optional<qint64> raw) const
{
    switch (valueType) {
    case SignalValueType::Float32:
        return QString::number(physical, 'g', kFloat32Digits);
    case SignalValueType::Float64:
        return QString::number(physical, 'g', QLocale::FloatingPointShortest);
    case SignalValueType::Integer:
        break;
    }
    if (raw && !valueDescriptions.isEmpty()) {
        const auto it = valueDescriptions.constFind(*raw);
        if (it != valueDescriptions.cend() && !it->isEmpty())
            return QStringLiteral("%1 (%2)").arg(*it).arg(*raw);
    }
    return QString::number(physical, 'f', decimals());
}
