#pragma once

#include "framechecksum.h"
#include "messageencoder.h"

#include <QByteArray>
#include <QString>

// A counter signal: its raw value advances by one with every frame.
struct CounterSettings
{
    QString signalName; // empty: the row has no counter
    // The counter runs 0 … modulus − 1. 0: it runs over its declared range (the raw values
    // of minimum … maximum), or over every value its field holds when none is declared.
    quint64 modulus = 0;

    bool enabled() const { return !signalName.isEmpty(); }
    bool operator==(const CounterSettings &) const = default;
};

// What a DBC row of the transmit list holds besides its frame: the message (by name), the
// physical values of its signals, and its counter and checksum.
struct DbcTransmitSettings
{
    QString messageName;
    MessageEncoder::Values values;
    CounterSettings counter;
    ChecksumSettings checksum;

    bool operator==(const DbcTransmitSettings &) const = default;
};

// The payloads of one DBC message as a row sends them, frame after frame: the signal values
// encoded, the counter's current value in its field, then the checksum computed over the
// result. Each payload taken advances the counter. Not thread-safe: an owner that shares it
// between threads guards it with a lock.
class DbcFrameBuilder
{
public:
    DbcFrameBuilder() = default;
    DbcFrameBuilder(const DbcMessage &msg, MessageEncoder::Values values,
        CounterSettings counter = {}, ChecksumSettings checksum = {});

    const DbcMessage &message() const { return encoder.message(); }
    const MessageEncoder::Values &values() const { return signalValues; }
    const CounterSettings &counter() const { return counterSettings; }
    const ChecksumSettings &checksum() const { return checksumSettings; }

    // Replaces the values (a live edit); the counter keeps running where it is. Refused, with
    // nothing changed, when the values cannot be encoded.
    QString setValues(const MessageEncoder::Values &values);
    // Why the settings cannot be sent (unknown or unfit counter or checksum signal, or values
    // the encoder refuses); empty when they can.
    QString problem() const;

    // The payload of the next frame; the counter then advances. Empty with `refusal` set when
    // the values cannot be encoded.
    QByteArray nextPayload(QString *refusal = nullptr);
    // The payload the next frame would carry, without advancing.
    QByteArray peekPayload(QString *refusal = nullptr) const;

    // The counter's raw value in the next frame.
    quint64 counterValue() const { return counterRaw; }
    // Goes on counting from raw (the first value of the span when raw lies outside it).
    void setCounterValue(quint64 raw);
    // The counter's raw values run from first to last (inclusive) and then wrap.
    std::pair<quint64, quint64> counterSpan() const;

private:
    QByteArray build(QString *refusal) const;

    MessageEncoder encoder { DbcMessage {} };
    MessageEncoder::Values signalValues;
    CounterSettings counterSettings;
    ChecksumSettings checksumSettings;
    quint64 counterRaw = 0;
};
