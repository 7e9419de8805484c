/*
 * Builds a looping demo recording from a DBC. Each message gets a period from its identifier and
 * an offset within it; all send times up to the loop length are merged into time order. For each
 * frame, every signal gets a synthetic physical value, which is converted to a raw value and
 * packed into the data bytes.
 */
#include "demotraffic.h"

#include "dbcdatabase.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kMaxSignalBits = 64;

inline void setBit(quint8 *data, int position, bool on)
{
    // Bits are counted from bit 0 of byte 0: position 10 is byte 1, mask 0x04.
    const quint8 mask = quint8(1u << (position % 8));
    data[position / 8] = on ? quint8(data[position / 8] | mask) : quint8(data[position / 8] & ~mask);
}

// 0 at the loop's start and end, 1 in its middle: a drive that speeds up and slows down.
double driveCurve(double seconds, double loopSeconds)
{
    // At half the loop, cos(pi) is -1, giving 1.
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * seconds / loopSeconds);
}

double wave(double seconds, double periodSeconds, double phase = 0)
{
    return std::sin(2 * std::numbers::pi * seconds / periodSeconds + phase);
}

} // namespace

quint64 demoPeriodUs(quint32 id)
{
    // Lower ids repeat faster: 201 gives 10 ms, 485 gives 20 ms, 840 and 1001 give 50 ms, 1217
    // gives 100 ms, and 0x600 and up give 1 s.
    if (id < 0x100)
        return 10000;
    if (id < 0x200)
        return 20000;
    if (id < 0x400)
        return 50000;
    if (id < 0x600)
        return 100000;
    return 1000000;
}

double demoSignalValue(const DbcSignal &sig, double seconds, quint64 frameNumber)
{
    const double loop = double(kDemoLoopUs) / 1e6;
    const double drive = driveCurve(seconds, loop);
    const QString &n = sig.name;
    // A few signals every car has, by their usual names, on a common drive.
    if (n.contains(QLatin1String("RPM"), Qt::CaseInsensitive))
        return 800 + 2400 * drive + 150 * wave(seconds, 2);
    if (n.contains(QLatin1String("VehicleSpeed"), Qt::CaseInsensitive))
        return (sig.unit == QLatin1String("mph") ? 62 : 100) * drive;
    if (n.contains(QLatin1String("WheelSpd"), Qt::CaseInsensitive)
        || n.contains(QLatin1String("WheelSpeed"), Qt::CaseInsensitive))
        return 100 * drive * (1 + 0.01 * wave(seconds, 5, double(n.size())));
    if (n.contains(QLatin1String("SteeringWheelAngle"), Qt::CaseInsensitive))
        return 45 * wave(seconds, 5);
    if (n.contains(QLatin1String("CoolantTemp"), Qt::CaseInsensitive))
        return 88 + 2 * wave(seconds, loop);
    if (n.contains(QLatin1String("Counter"), Qt::CaseInsensitive)) {
        const int bits = std::min<int>(sig.bitLength, 16);
        // Counters wrap at 2 to the power of their bits, capped at 16: a 4-bit counter on frame 17
        // gives 1.
        return double(frameNumber % (quint64(1) << bits)) * sig.factor + sig.offset;
    }

    const double phase = double(qHash(n) % 628) / 100.0;
    if (sig.bitLength == 1)
        return std::fmod(std::floor(seconds / 5 + phase), 2.0) * sig.factor + sig.offset;
    if (sig.maximum > sig.minimum)
        return sig.minimum + (sig.maximum - sig.minimum) * (0.5 + 0.4 * wave(seconds, 10, phase));
    // No range given: a slow swing in the low part of what the bits hold.
    const int bits = std::min<int>(sig.bitLength, 8);
    // An unsigned 8-bit signal has a span of 255 and swings 25.5 to 229.5 before rounding; a
    // signed one has a span of 127 and swings ±63.5.
    const double span = double((quint64(1) << (sig.isSigned ? bits - 1 : bits)) - 1);
    const double raw = sig.isSigned ? span * 0.5 * wave(seconds, 10, phase)
                                    : span * (0.5 + 0.4 * wave(seconds, 10, phase));
    return std::round(raw) * sig.factor + sig.offset;
}

qint64 rawFromPhysical(const DbcSignal &sig, double physical)
{
    if (sig.bitLength == 0 || sig.bitLength > kMaxSignalBits)
        return 0;
    // A factor of 0 is taken as 1, so the division stays finite.
    const double factor = sig.factor == 0.0 ? 1.0 : sig.factor;
    const double raw = std::round((physical - sig.offset) / factor);
    // Limits of the bits, kept within what a double and a qint64 both hold.
    const int bits = std::min<int>(sig.bitLength, 62);
    const double high = sig.isSigned ? double((qint64(1) << (bits - 1)) - 1)
                                     : double((qint64(1) << bits) - 1);
    const double low = sig.isSigned ? -double(qint64(1) << (bits - 1)) : 0.0;
    if (std::isnan(raw))
        return 0;
    // Example: physical 2000 with factor 0.25 and offset 0 gives raw 8000, inside 0 to 65535 for a
    // 16-bit unsigned signal.
    return qint64(std::clamp(raw, low, high));
}

bool encodeSignal(const DbcSignal &sig, qint64 raw, quint8 *data, int byteCount)
{
    if (!data || sig.bitLength == 0 || sig.bitLength > kMaxSignalBits)
        return false;
    // A negative raw value keeps its two's-complement low bits.
    const quint64 value = quint64(raw);
    if (!sig.motorola) {
        // Intel order runs upward from startBit. With startBit 8 and 16 bits, the last bit is 23,
        // so byteCount must be at least 3.
        if ((sig.startBit + sig.bitLength - 1) / 8 >= byteCount)
            return false;
        for (int i = 0; i < sig.bitLength; ++i)
            setBit(data, sig.startBit + i, (value >> i) & 1u);
        return true;
    }
    // Motorola: most significant bit first, walking down a byte, then on to the next byte's top.
    int p = sig.startBit;
    QList<int> positions;
    for (int i = 0; i < sig.bitLength; ++i) {
        if (p < 0 || p / 8 >= byteCount)
            return false;
        positions.append(p);
        // Example: startBit 7 with 12 bits walks 7 down to 0, then 15 down to 12.
        p = (p % 8 != 0) ? p - 1 : p + 15;
    }
    // All positions are checked before any bit is written, so a refused signal leaves the data
    // untouched.
    for (int i = 0; i < sig.bitLength; ++i)
        setBit(data, positions.at(i), (value >> (sig.bitLength - 1 - i)) & 1u);
    return true;
}

DemoRecording makeDemoRecording(const DbcDatabase &db, quint64 loopUs)
{
    struct Due
    {
        quint64 time;
        const DbcMessage *message;
        quint64 number;
    };
    QList<Due> schedule;
    for (const DbcMessage &message : db.messages()) {
        // Messages longer than 64 bytes and standard ids above 11 bits are skipped.
        if (message.length > CanMessage::kMaxLength || (!message.extended && message.id > 0x7FF))
            continue;
        const quint64 period = demoPeriodUs(message.id);
        // Spread the messages over their period, as independent nodes would.
        const quint64 start = (quint64(message.id) * 1237) % period;
        quint64 number = 0;
        for (quint64 t = start; t < loopUs; t += period)
            schedule.append({t, &message, number++});
    }
    // A stable sort keeps frames due at the same time in the database's message order.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const Due &a, const Due &b) { return a.time < b.time; });

    DemoRecording recording;
    recording.frames.reserve(schedule.size());
    recording.timesUs.reserve(schedule.size());
    for (const Due &due : schedule) {
        CanMessage msg;
        msg.setExtended(due.message->extended);
        msg.setId(due.message->id);
        const quint8 length = due.message->length;
        msg.setLength(length);
        msg.setFd(length > 8);
        msg.setBrs(length > 8);
        // FD lengths round up to a valid FD length: 10 bytes gives DLC 9, which means 12 bytes.
        if (length > 8)
            msg.setLength(dlcToLength(lengthToDlc(length)));
        std::array<quint8, CanMessage::kMaxLength> data{};
        const double seconds = double(due.time) / 1e6;
        for (const DbcSignal &sig : due.message->signals) {
            // Only page 0 of multiplexed signals is encoded, so signals of other pages do not
            // overwrite the same bits.
            if (sig.muxRole == MuxRole::Multiplexed && sig.muxValue != 0)
                continue;
            const double value = demoSignalValue(sig, seconds, due.number);
            // A signal that does not fit is ignored and leaves its bits at zero.
            encodeSignal(sig, rawFromPhysical(sig, value), data.data(), msg.length());
        }
        for (int i = 0; i < msg.length(); ++i)
            msg.setByteAt(quint8(i), data[size_t(i)]);
        recording.frames.append(msg);
        recording.timesUs.append(due.time);
    }
    return recording;
}
