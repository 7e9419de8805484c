#pragma once

#include "dbcmessage.h"
#include "messagemultiplexing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Builds the payload of a DBC message from physical signal values: the inverse of decoding it.
//
// Each value is turned into its bit field by DbcSignal::rawFromPhysical (nearest raw value),
// checked against the declared range, and written by DbcSignal::insertBits. A multiplexed
// signal is only carried by frames whose multiplexors select it: the encoder sets every
// multiplexor the caller leaves out to the first value that selects the signal (outermost
// first, so nested multiplexing works), and refuses values that no frame could carry together
// (a signal whose multiplexor the caller set to a value that does not select it, or two
// signals that need different values of one multiplexor).
class MessageEncoder
{
public:
    using Values = QList<std::pair<QString, double>>; // signal name -> physical value

    struct Result
    {
        QByteArray data; // the payload, `length` bytes; meaningful only when ok()
        QString refusal; // why the values cannot be sent; empty when ok()
        bool ok() const { return refusal.isEmpty(); }
    };

    explicit MessageEncoder(const DbcMessage &msg);

    const DbcMessage &message() const { return msg; }
    const MessageMultiplexing &multiplexing() const { return mux; }

    // Encodes the values over `base` (the bits of signals not given keep their value; zero
    // bytes when base is empty). The payload is the message's declared length (at most 64
    // bytes); base is cut or padded with zero bytes to it. Values are written in the order
    // given; a name the message does not have is refused.
    Result encode(const Values &values, const QByteArray &base = {}) const;
    // The same with the declared range left unchecked (only what the field holds counts).
    Result encodeUnchecked(const Values &values, const QByteArray &base = {}) const;

    // Positions of the signals a payload carries (all of them for a message without
    // multiplexing), in message order.
    QList<qsizetype> carriedSignals(const QByteArray &data) const;

    // The message's payload length in bytes: its declared length, at most 64.
    int payloadLength() const;

private:
    Result encodeWith(const Values &values, const QByteArray &base, bool checkRange) const;

    DbcMessage msg;
    MessageMultiplexing mux;
};
