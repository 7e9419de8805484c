#include "dbcmessage.h"

void DbcMessage::addSignal(DbcSignal sig)
{
    if (!signalIndex.contains(sig.name))
        signalIndex.insert(sig.name, signals.size());
    signals.append(std::move(sig));
}

const DbcSignal *DbcMessage::findSignal(const QString &signalName) const
{
    const auto it = signalIndex.constFind(signalName);
    return it == signalIndex.cend() ? nullptr : &signals.at(*it);
}

DbcSignal *DbcMessage::findSignal(const QString &signalName)
{
    const auto it = signalIndex.constFind(signalName);
    return it == signalIndex.cend() ? nullptr : &signals[*it];
}
