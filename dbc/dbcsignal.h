#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// Named states of a signal, raw value -> text. Implicitly shared: copies are cheap and
// independent after a write.
using ValueDescriptions = QMap<qint64, QString>;

enum class MuxRole : quint8 {
    None = 0,
    Multiplexor = 1,   // written "M"
    Multiplexed = 2,   // written "m<value>"
};

// One signal of a DBC message: where its bits sit in the payload and how raw becomes physical.
struct DbcSignal
{
    QString name;
    quint16 startBit = 0;     // as written; LSB for Intel, MSB for Motorola
    quint16 bitLength = 8;
    bool motorola = false;    // @0 big-endian, @1 little-endian
    bool isSigned = false;
    double factor = 1.0;
    double offset = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    QString unit;
    MuxRole muxRole = MuxRole::None;
    quint32 muxValue = 0;
    ValueDescriptions valueDescriptions;
    // The CM_ SG_ text, line breaks kept; empty when the file has none.
    QString comment;

    // Physical value raw * factor + offset from the received bytes. ok is false when the
    // length is 0 or above 64 bits, or the frame is too short to hold every bit; raw then
    // stays unwritten. Does not allocate.
    double decode(const quint8 *data, int byteCount, bool *ok = nullptr,
                  qint64 *raw = nullptr) const;

    // "State (raw)" when the raw value has a non-empty state text, otherwise the physical
    // value in fixed notation with as many decimals as the factor and offset need (at most 6).
    // Every view that shows a signal's value writes it this way.
    QString formatValue(double physical, std::optional<qint64> raw = std::nullopt) const;
    // Decimals formatValue uses for plain numbers: decimalsFor(factor, offset).
    int decimals() const;
    // The fewest decimals that write every value raw * factor + offset exactly: 0.25 needs 2,
    // 0.1 needs 1, 0.005 needs 3; a factor with no short decimal form gets the most (6).
    static int decimalsFor(double factor, double offset);
};
