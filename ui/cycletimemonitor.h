#pragma once

#include "canmessage.h"

#include <QHash>

#include <optional>

// Whether the messages that declare a cycle time keep it. A message is late while the interval
// between its last two frames, or the time since its latest frame, is more than 1.5 times its
// declared cycle: it slowed down or stopped, as when its sender left the bus. Plain logic on
// the main thread; the caller passes every time in.
class CycleTimeMonitor
{
public:
    // Late beyond kLateNumerator / kLateDenominator times the declared cycle.
    static constexpr qint64 kLateNumerator = 3;
    static constexpr qint64 kLateDenominator = 2;

    // Declared cycles in microseconds by message key (canMessageKey); other messages are never
    // late. Frames seen so far are kept.
    void setDeclared(QHash<quint64, qint64> cyclesUs);
    // The calls below take a bus key (canBusMessageKey): each bus's frames of a message are
    // judged on their own against the message's declared cycle.
    bool watches(quint64 key) const { return declared.contains(canMessageKeyOf(key)); }
    qint64 declaredUs(quint64 key) const { return declared.value(canMessageKeyOf(key), 0); }

    // A frame of the message at timestampUs; whether the message is late after it.
    bool onFrame(quint64 key, qint64 timestampUs);
    // Whether the message is late: by its last interval, and at nowUs (when given) by the time
    // since its latest frame. A message without a frame yet is not late.
    bool isLate(quint64 key, std::optional<qint64> nowUs) const;
    // Forgets every frame; the declared cycles stay.
    void clearFrames() { tracks.clear(); }

    static bool exceeds(qint64 declaredCycleUs, qint64 intervalUs)
    {
        return declaredCycleUs > 0
               && intervalUs * kLateDenominator > declaredCycleUs * kLateNumerator;
    }

private:
    struct Track
    {
        qint64 latestUs = 0;
        qint64 intervalUs = 0;   // 0 until the second frame
    };

    QHash<quint64, qint64> declared;
    QHash<quint64, Track> tracks;
};
