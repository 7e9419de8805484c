#pragma once

#include "dbcframebuilder.h"

#include <QByteArray>
#include <QString>

#include <mutex>

// The frames of one DBC row of the transmit list, shared between the GUI thread (single sends,
// live edits, the row's display) and the cyclic sender's thread (cyclic sends). Every frame
// taken is encoded from the values as they are at that moment and advances the row's counter,
// whichever thread takes it; the builder is guarded by `lock`.
class DbcTransmitSource
{
public:
    explicit DbcTransmitSource(DbcFrameBuilder builder);

    // Any thread: the payload of the next frame; the counter then advances. Empty with
    // `refusal` set when the values cannot be encoded.
    QByteArray nextPayload(QString *refusal = nullptr);
    // Any thread: the payload the next frame would carry.
    QByteArray peekPayload() const;
    // GUI thread: new values, counter and checksum for the next frame. The counter goes on
    // from where it is when it stays on the same signal. Refused, with nothing changed, when
    // they cannot be sent (the refusal says why).
    QString update(const DbcTransmitSettings &settings);
    // Any thread: a copy of the builder (its message, values and settings).
    DbcFrameBuilder snapshot() const;

private:
    mutable std::mutex lock;
    DbcFrameBuilder builder; // guarded by lock
};
