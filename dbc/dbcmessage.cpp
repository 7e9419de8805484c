/*
 * Keeps a message's signals in a list and a name-to-position hash in step, so lookups by long or
 * short name are hash lookups and the first signal of a name wins.
 */
#include "dbcmessage.h"

void DbcMessage::addSignal(DbcSignal sig)
{
    if (!signalIndex.contains(sig.name))
        signalIndex.insert(sig.name, signals.size());
    if (!sig.shortName.isEmpty() && !signalIndex.contains(sig.shortName))
        signalIndex.insert(sig.shortName, signals.size());
    signals.append(std::move(sig));
}

void DbcMessage::setSignalLongName(qsizetype pos, const QString &longName)
{
    DbcSignal &sig = signals[pos];
    if (sig.name == longName)
        return;
    // The old name becomes the short name; it is already indexed, so that key still points at pos.
    if (sig.shortName.isEmpty())
        sig.shortName = sig.name;
    sig.name = longName;
    if (!signalIndex.contains(longName))
        signalIndex.insert(longName, pos);
}

const DbcSignal *DbcMessage::findSignal(const QString &signalName) const
{
    const qsizetype pos = signalPosition(signalName);
    return pos < 0 ? nullptr : &signals.at(pos);
}

DbcSignal *DbcMessage::findSignal(const QString &signalName)
{
    const qsizetype pos = signalPosition(signalName);
    return pos < 0 ? nullptr : &signals[pos];
}

qsizetype DbcMessage::signalPosition(const QString &signalName) const
{
    return signalIndex.value(signalName, -1);
}
