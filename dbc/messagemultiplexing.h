#pragma once

#include "dbcmessage.h"

#include <optional>

// Which frames of a message carry each of its signals. A multiplexed signal shares its bits with
// the other signals of its multiplexor: only a frame whose multiplexor, decoded from that same
// frame, holds the signal's selector value carries it. The multiplexor and plain signals are in
// every frame. When the selector values alone cannot tell (no readable multiplexor, several of
// them, or extended multiplexing, which the reader does not model), a multiplexed signal is
// taken from every frame of its message, as DbcSignal::decode alone would.
class MessageMultiplexing
{
public:
    enum class Carriage {
        EveryFrame,          // plain signal or the multiplexor
        BySelector,          // multiplexed: frames whose multiplexor holds its selector value
        EveryFrameNoMultiplexor,   // multiplexed, but the message has no single multiplexor
        EveryFrameExtended,  // multiplexed in a message with extended multiplexing
    };

    MessageMultiplexing() = default;
    explicit MessageMultiplexing(const DbcMessage &msg);

    Carriage carriageOf(const DbcSignal &sig) const;
    // The selector value a frame's multiplexor must hold to carry sig; nullopt when every frame
    // carries it.
    std::optional<quint32> selectorFor(const DbcSignal &sig) const;
    // The raw value of the multiplexor in a frame; nullopt when the message has no usable
    // multiplexor or the frame is too short to hold it.
    std::optional<qint64> selectorIn(const quint8 *data, int byteCount) const;
    // Whether a frame whose multiplexor reads selector carries a signal that needs wanted.
    static bool carries(std::optional<quint32> wanted, std::optional<qint64> selector)
    {
        return !wanted || (selector && *selector == qint64(*wanted));
    }
    // The multiplexor's name; empty when there is none to select by.
    QString multiplexorName() const { return multiplexor ? multiplexor->name : QString(); }

private:
    std::optional<DbcSignal> multiplexor;   // a copy: the views keep this past a database change
    bool noMultiplexor = true;
    bool extended = false;
};
