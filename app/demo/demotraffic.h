#pragma once

#include "canmessage.h"

#include <QList>

class DbcDatabase;
struct DbcSignal;

// Made-up but lifelike traffic of a DBC's messages: every message at its own period, each
// signal following a smooth course (speed and engine speed rising and falling together, the
// steering swinging, counters counting), over a loop that repeats seamlessly.
struct DemoRecording
{
    QList<CanMessage> frames;
    QList<quint64> timesUs; // from the start of the loop, in order
};

inline constexpr quint64 kDemoLoopUs = 20000000;

// One loop of traffic for every message of db that fits a classic or FD frame.
DemoRecording makeDemoRecording(const DbcDatabase &db, quint64 loopUs = kDemoLoopUs);

// The sending period of a message in the demo: fast for low identifiers, as on a real bus.
quint64 demoPeriodUs(quint32 id);

// The physical value a signal has at t seconds into the loop.
double demoSignalValue(const DbcSignal &sig, double seconds, quint64 frameNumber);

// Writes raw into the signal's bits of data (the inverse of DbcSignal::decode), clamped to what
// the signal's bits can hold. False when the signal does not fit in byteCount bytes.
bool encodeSignal(const DbcSignal &sig, qint64 raw, quint8 *data, int byteCount);
// The raw value nearest to a physical value, clamped to the signal's bits.
qint64 rawFromPhysical(const DbcSignal &sig, double physical);
