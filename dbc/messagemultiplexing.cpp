#include "messagemultiplexing.h"

MessageMultiplexing::MessageMultiplexing(const DbcMessage &msg)
    : extended(msg.extendedMultiplexing)
{
    int count = 0;
    for (const DbcSignal &sig : msg.signals) {
        if (sig.muxRole != MuxRole::Multiplexor)
            continue;
        if (++count == 1)
            multiplexor = sig;
    }
    noMultiplexor = count != 1;
    if (noMultiplexor || extended)
        multiplexor.reset();
}

MessageMultiplexing::Carriage MessageMultiplexing::carriageOf(const DbcSignal &sig) const
{
    if (sig.muxRole != MuxRole::Multiplexed)
        return Carriage::EveryFrame;
    if (noMultiplexor)
        return Carriage::EveryFrameNoMultiplexor;
    if (extended)
        return Carriage::EveryFrameExtended;
    return Carriage::BySelector;
}

std::optional<quint32> MessageMultiplexing::selectorFor(const DbcSignal &sig) const
{
    if (carriageOf(sig) != Carriage::BySelector)
        return std::nullopt;
    return sig.muxValue;
}

std::optional<qint64> MessageMultiplexing::selectorIn(const quint8 *data, int byteCount) const
{
    if (!multiplexor)
        return std::nullopt;
    bool ok = false;
    qint64 raw = 0;
    multiplexor->decode(data, byteCount, &ok, &raw);
    return ok ? std::optional<qint64>(raw) : std::nullopt;
}
