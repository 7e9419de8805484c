#include "dbcsignal.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMaxSignalBits = 64;
constexpr int kMaxDecimals = 6;

inline bool bitAt(const quint8 *data, int position)
{
    return (data[position / 8] >> (position % 8)) & 1u;
}
}

double DbcSignal::decode(const quint8 *data, int byteCount, bool *ok, qint64 *raw) const
{
    if (ok)
        *ok = false;
    if (!data || byteCount <= 0 || bitLength == 0 || bitLength > kMaxSignalBits)
        return 0.0;

    quint64 value = 0;
    if (!motorola) {
        // Intel: startBit is the least significant bit; the value runs towards higher positions.
        for (int i = 0; i < bitLength; ++i) {
            const int p = startBit + i;
            if (p / 8 >= byteCount)
                return 0.0;
            if (bitAt(data, p))
                value |= quint64(1) << i;
        }
    } else {
        // Motorola: startBit is the most significant bit; walk down within a byte, then jump
        // from its lowest bit to the highest bit of the next byte.
        int p = startBit;
        for (int i = 0; i < bitLength; ++i) {
            if (p < 0 || p / 8 >= byteCount)
                return 0.0;
            value = (value << 1) | (bitAt(data, p) ? 1u : 0u);
            p = (p % 8 != 0) ? p - 1 : p + 15;
        }
    }

    if (ok)
        *ok = true;
    if (raw)
        *raw = qint64(value);

    double converted;
    if (isSigned) {
        if (bitLength < kMaxSignalBits && (value >> (bitLength - 1)) & 1u)
            value |= ~quint64(0) << bitLength;
        converted = double(qint64(value));
        if (raw)
            *raw = qint64(value);
    } else {
        converted = double(value);
    }
    return converted * factor + offset;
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
    if (raw && !valueDescriptions.isEmpty()) {
        const auto it = valueDescriptions.constFind(*raw);
        if (it != valueDescriptions.cend() && !it->isEmpty())
            return QStringLiteral("%1 (%2)").arg(*it).arg(*raw);
    }
    return QString::number(physical, 'f', decimals());
}
