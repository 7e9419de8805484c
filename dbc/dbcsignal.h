#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

// Named states of a signal, raw value -> text. Implicitly shared: copies are cheap and
// independent after a write.
using ValueDescriptions = QMap<qint64, QString>;

enum class MuxRole : quint8 {
    None = 0,
    Multiplexor = 1,              // written "M"
    Multiplexed = 2,              // written "m<value>"
    MultiplexedMultiplexor = 3,   // written "m<value>M": multiplexed, and selects others itself
};

// How the bits of a signal are read: as an integer (signed or not), or as an IEEE 754 value
// (SIG_VALTYPE_ 1 for single precision, 32 bits; 2 for double precision, 64 bits).
enum class SignalValueType : quint8 {
    Integer = 0,
    Float32 = 1,
    Float64 = 2,
};

// Inclusive range of multiplexor raw values (SG_MUL_VAL_ "5-7").
using MuxRange = std::pair<quint64, quint64>;

// One signal of a DBC message: where its bits sit in the payload and how raw becomes physical.
//
// Decoding runs in two steps that an encoder mirrors backwards: extractBits takes the signal's
// bit field out of the payload (Intel or Motorola order), physicalFromBits turns the field into
// the physical value (integer with sign extension, or IEEE float/double; then factor and offset).
struct DbcSignal
{
    QString name;             // the long name when the file gives one, else as on the SG_ line
    QString shortName;        // as on the SG_ line when a long name replaced it; else empty
    quint16 startBit = 0;     // as written; LSB for Intel, MSB for Motorola
    quint16 bitLength = 8;
    bool motorola = false;    // @0 big-endian, @1 little-endian
    bool isSigned = false;
    SignalValueType valueType = SignalValueType::Integer;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    QString unit;
    MuxRole muxRole = MuxRole::None;
    quint32 muxValue = 0;
    // From an SG_MUL_VAL_ line: the signal that multiplexes this one and the raw values under
    // which it does. Without one, a multiplexed signal is selected by the message's single "M"
    // signal holding muxValue.
    QString multiplexorName;
    QList<MuxRange> muxRanges;
    // Nodes that receive the signal, as written after the unit (long names when given).
    QStringList receivers;
    ValueDescriptions valueDescriptions;
    // The CM_ SG_ text, line breaks kept; empty when the file has none.
    QString comment;

    bool isMultiplexed() const
    {
        return muxRole == MuxRole::Multiplexed || muxRole == MuxRole::MultiplexedMultiplexor;
    }
    bool isMultiplexor() const
    {
        return muxRole == MuxRole::Multiplexor || muxRole == MuxRole::MultiplexedMultiplexor;
    }
    bool isFloat() const { return valueType != SignalValueType::Integer; }

    // The signal's bit field, right-aligned; nullopt when the length is 0 or above 64 bits, or
    // the frame is too short to hold every bit.
    std::optional<quint64> extractBits(const quint8 *data, int byteCount) const;
    // The integer raw value of a bit field: sign-extended for signed integer signals; for float
    // signals the bit pattern itself.
    qint64 rawValue(quint64 bits) const;
    // The physical value of a bit field: raw * factor + offset, where raw is the integer value
    // or, for float signals, the IEEE single or double the bits hold.
    double physicalFromBits(quint64 bits) const;

    // Physical value from the received bytes (extractBits, then physicalFromBits). ok is false
    // when extractBits fails; raw then stays unwritten, else it receives rawValue. Does not
    // allocate.
    double decode(const quint8 *data, int byteCount, bool *ok = nullptr,
                  qint64 *raw = nullptr) const;

    // Encoding, the inverse of decoding in two steps: rawFromPhysical turns a physical value
    // into the bit field that decodes to it (physicalFromBits backwards), insertBits puts the
    // field into the payload (extractBits backwards).
    //
    // The bit field whose value is nearest to physical: for integer signals the raw value
    // (physical - offset) / factor rounded to the nearest integer (halves away from zero),
    // for float signals that quotient as an IEEE single or double. nullopt, with `refusal`
    // naming the values the field holds, when the field cannot hold it (or the value is not a
    // number, or the length is not 1 to 64 bits, 32 for single, 64 for double precision). The
    // declared range is not checked here: see rangeRefusal.
    std::optional<quint64> rawFromPhysical(double physical, QString *refusal = nullptr) const;
    // Writes the right-aligned field into the payload, leaving every other bit as it was; false
    // (nothing written) when the length is 0 or above 64 bits or the payload is too short.
    bool insertBits(quint8 *data, int byteCount, quint64 bits) const;
    // Whether the SG_ line declares a range: [0|0], and any range whose minimum is not below
    // its maximum, declares none.
    bool hasDeclaredRange() const { return minimum < maximum; }
    // Empty when physical lies in the declared range (or none is declared); otherwise the
    // refusal, naming the range: "Speed: 400 km/h is outside its range 0 … 300 km/h".
    QString rangeRefusal(double physical) const;
    // The lowest and highest physical values the field holds (integer signals; for float
    // signals the largest finite single or double, scaled).
    std::pair<double, double> fieldRange() const;
    // A physical value as refusals write it: with the signal's decimals (general notation for
    // float signals).
    QString numberText(double value) const;

    // "State (raw)" when the raw value of an integer signal has a non-empty state text,
    // otherwise the physical value: for integer signals in fixed notation with as many decimals
    // as the factor and offset need (at most 6); for float signals in general notation, 7
    // significant digits for single precision and the shortest exact text for double precision.
    // Every view that shows a signal's value writes it this way.
    QString formatValue(double physical, std::optional<qint64> raw = std::nullopt) const;
    // Decimals formatValue uses for plain numbers of integer signals: decimalsFor(factor,
    // offset).
    int decimals() const;
    // The fewest decimals that write every value raw * factor + offset exactly: 0.25 needs 2,
    // 0.1 needs 1, 0.005 needs 3; a factor with no short decimal form gets the most (6).
    static int decimalsFor(double factor, double offset);
};
