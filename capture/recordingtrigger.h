#pragma once

#include "canmessage.h"
#include "dbcsignal.h"

#include <QByteArray>
#include <QString>

#include <optional>

enum class SignalComparison { Less, LessOrEqual, Equal, NotEqual, GreaterOrEqual, Greater };

// A frame that starts or stops a recording: its identifier and format, optionally its data under
// a mask, optionally a condition on one decoded signal.
struct FrameCondition
{
    bool enabled = false;
    quint32 id = 0;
    bool extended = false;
    // Byte i of the frame matches when (frame[i] & mask[i]) == (data[i] & mask[i]); a frame
    // shorter than the mask does not match. An empty mask leaves the data out.
    QByteArray data;
    QByteArray mask;
    // The signal by name (in the message of this identifier), compared with value; empty: none.
    QString signalName;
    SignalComparison comparison = SignalComparison::Equal;
    double value = 0;
    // The signal itself, looked up in the database when the recording is armed.
    std::optional<DbcSignal> signal;

    bool matches(const CanMessage &msg) const;
};

struct RecordingTriggerSettings
{
    FrameCondition start;
    FrameCondition stop;
    // Frames up to this long before the start frame are written first.
    qint64 preTriggerUs = 0;
    // The recording goes on this long after the stop frame.
    qint64 postTriggerUs = 0;

    bool isSet() const { return start.enabled || stop.enabled; }
};

// Decides, frame by frame, what a triggered recording writes. It waits for the start frame (at
// once recording when there is none), records until the stop frame, goes on for the post-trigger
// time after it and is then done. Times are the frames' own; expired() takes the time now, so
// that a quiet bus still ends the recording.
class RecordingTrigger
{
public:
    enum class State { Waiting, Recording, Stopping, Done };

    explicit RecordingTrigger(const RecordingTriggerSettings &settings = {});

    struct Step
    {
        bool write = false;
        // This frame started the recording: the pre-trigger frames go before it.
        bool started = false;
    };
    Step feed(const CanMessage &msg);
    // After the stop frame: whether the post-trigger time is over at nowUs (then Done).
    bool expired(quint64 nowUs);
    State state() const { return current; }
    // Since the start frame: the earliest time of a pre-trigger frame.
    quint64 preTriggerFromUs() const;
    // Since the start frame: its time.
    quint64 startUs() const { return startedUs; }

private:
    void stopAt(quint64 us);

    RecordingTriggerSettings settings;
    State current = State::Waiting;
    quint64 startedUs = 0;
    quint64 endUs = 0;
};
