#include "dbcsignal.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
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

inline void setBitAt(quint8 *data, int position, bool on)
{
    const quint8 mask = quint8(1u << (position % 8));
    data[position / 8]
        = on ? quint8(data[position / 8] | mask) : quint8(data[position / 8] & ~mask);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("DbcSignal", text);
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

bool DbcSignal::insertBits(quint8 *data, int byteCount, quint64 bits) const
{
    if (!data || byteCount <= 0 || bitLength == 0 || bitLength > kMaxSignalBits)
        return false;
    // Check every position first, so that a field that does not fit changes nothing.
    std::array<int, kMaxSignalBits> positions {};
    if (!motorola) {
        for (int i = 0; i < bitLength; ++i)
            positions[i] = startBit + i; // bit i of the value
    } else {
        // The same walk as extractBits: the first position holds the most significant bit.
        int p = startBit;
        for (int i = bitLength - 1; i >= 0; --i) {
            positions[i] = p;
            p = (p % 8 != 0) ? p - 1 : p + 15;
        }
    }
    for (int i = 0; i < bitLength; ++i) {
        if (positions[i] < 0 || positions[i] / 8 >= byteCount)
            return false;
    }
    for (int i = 0; i < bitLength; ++i)
        setBitAt(data, positions[i], (bits >> i) & 1u);
    return true;
}

std::pair<double, double> DbcSignal::fieldRange() const
{
    double low = 0.0;
    double high = 0.0;
    switch (valueType) {
    case SignalValueType::Float32:
        low = -double(FLT_MAX);
        high = double(FLT_MAX);
        break;
    case SignalValueType::Float64:
        low = -DBL_MAX;
        high = DBL_MAX;
        break;
    case SignalValueType::Integer:
        if (bitLength == 0 || bitLength > kMaxSignalBits)
            return { offset, offset };
        if (isSigned) {
            low = -std::ldexp(1.0, bitLength - 1);
            high = std::ldexp(1.0, bitLength - 1) - 1.0;
        } else {
            high = std::ldexp(1.0, bitLength) - 1.0;
        }
        break;
    }
    const double a = low * factor + offset;
    const double b = high * factor + offset;
    return { std::min(a, b), std::max(a, b) };
}

std::optional<quint64> DbcSignal::rawFromPhysical(double physical, QString *refusal) const
{
    auto refuse = [&](const QString &why) -> std::optional<quint64> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    auto holds = [&]() {
        const auto [low, high] = fieldRange();
        return tr("%1: %2 does not fit its %3 bits (%4 \u2026 %5%6)")
            .arg(name, numberText(physical))
            .arg(bitLength)
            .arg(numberText(low), numberText(high),
                unit.isEmpty() ? QString() : QStringLiteral(" ") + unit);
    };
    if (bitLength == 0 || bitLength > kMaxSignalBits)
        return refuse(tr("%1: a signal of %2 bits cannot be sent").arg(name).arg(bitLength));

    if (isFloat()) {
        const int needed = valueType == SignalValueType::Float32 ? 32 : 64;
        if (bitLength != needed)
            return refuse(tr("%1: a floating-point signal of %2 bits cannot be sent")
                              .arg(name)
                              .arg(bitLength));
        // NaN and infinities are values a float signal carries; they pass unscaled.
        const double scaled
            = std::isfinite(physical) && factor != 0.0 ? (physical - offset) / factor : physical;
        if (valueType == SignalValueType::Float64)
            return std::bit_cast<quint64>(scaled);
        if (std::isfinite(scaled) && std::fabs(scaled) > double(FLT_MAX))
            return refuse(holds());
        return quint64(std::bit_cast<quint32>(float(scaled)));
    }

    if (!std::isfinite(physical))
        return refuse(tr("%1: %2 is not a number").arg(name, numberText(physical)));
    double raw = 0.0;
    if (factor == 0.0) {
        // Every raw value decodes to the offset.
        if (physical != offset)
            return refuse(holds());
    } else {
        raw = std::round((physical - offset) / factor);
    }
    const double span = std::ldexp(1.0, isSigned ? bitLength - 1 : bitLength);
    const double low = isSigned ? -span : 0.0;
    if (!(raw >= low && raw < span))
        return refuse(holds());
    const quint64 mask = bitLength == kMaxSignalBits ? ~quint64(0) : (quint64(1) << bitLength) - 1;
    // In range, so the conversions are exact: negative values through the signed type.
    const quint64 bits = raw < 0 ? quint64(qint64(raw)) : quint64(raw);
    return bits & mask;
}

QString DbcSignal::rangeRefusal(double physical) const
{
    if (!hasDeclaredRange())
        return {};
    // The bounds come from decimal text; a value written the same way may land a rounding
    // step beyond them.
    const double slack = 1e-9 * std::max({ 1.0, std::fabs(minimum), std::fabs(maximum) });
    if (physical >= minimum - slack && physical <= maximum + slack)
        return {};
    const QString unitText = unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
    return tr("%1: %2%3 is outside its range %4 \u2026 %5%3")
        .arg(name, numberText(physical), unitText, numberText(minimum), numberText(maximum));
}

QString DbcSignal::numberText(double value) const
{
    if (isFloat() || !std::isfinite(value))
        return QString::number(value, 'g', kFloat32Digits);
    return QString::number(value, 'f', decimals());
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
