/*
 * Guards one DbcFrameBuilder with a mutex, so the GUI thread and the cyclic sender's thread can
 * take, peek at, replace or copy it; each call holds the lock for one builder call or copy.
 */
#include "dbctransmitsource.h"

DbcTransmitSource::DbcTransmitSource(DbcFrameBuilder frames)
    : builder(std::move(frames))
{ }

QByteArray DbcTransmitSource::nextPayload(QString *refusal)
{
    std::lock_guard<std::mutex> held(lock);
    return builder.nextPayload(refusal);
}

QByteArray DbcTransmitSource::peekPayload() const
{
    std::lock_guard<std::mutex> held(lock);
    return builder.peekPayload();
}

QString DbcTransmitSource::update(const DbcTransmitSettings &settings)
{
    std::lock_guard<std::mutex> held(lock);
    DbcFrameBuilder next(builder.message(), settings.values, settings.counter, settings.checksum);
    const QString problem = next.problem();
    if (!problem.isEmpty())
        return problem;
    // With the same counter signal, the sequence goes on from the old builder's value rather than
    // whatever the new builder begins with.
    if (next.counter().signalName == builder.counter().signalName)
        next.setCounterValue(builder.counterValue());
    builder = std::move(next);
    return {};
}

DbcFrameBuilder DbcTransmitSource::snapshot() const
{
    std::lock_guard<std::mutex> held(lock);
    return builder;
}
