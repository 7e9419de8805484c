/*
 * Decides, frame by frame, whether a triggered recording writes. FrameCondition::matches checks a
 * frame's identifier and format, its bytes under the mask and an optional decoded signal
 * comparison. RecordingTrigger::feed moves Waiting to Recording to Stopping to Done using frame
 * timestamps. expired() lets the time now end the Stopping state.
 */
#include "recordingtrigger.h"

#include <algorithm>

bool FrameCondition::matches(const CanMessage &msg) const
{
    // Error frames never match, and both the identifier and the extended flag must be equal.
    if (!enabled || msg.isErrorFrame() || msg.id() != id || msg.isExtended() != extended)
        return false;
    if (!mask.isEmpty()) {
        if (msg.length() < mask.size())
            return false;
        for (qsizetype i = 0; i < mask.size(); ++i) {
            const quint8 m = quint8(mask[i]);
            // Mask bytes beyond the data compare against 0: with mask FF FF and data 12, byte 1
            // must be 0.
            const quint8 want = i < data.size() ? quint8(data[i]) : 0;
            if ((msg.data()[i] & m) != (want & m))
                return false;
        }
    }
    if (!signal)
        return true;
    // A remote frame carries no data, so a signal condition never matches it.
    if (msg.isRemote())
        return false;
    bool ok = false;
    const double v = signal->decode(msg.data(), msg.length(), &ok);
    if (!ok)
        return false;
    switch (comparison) {
    case SignalComparison::Less:
        return v < value;
    case SignalComparison::LessOrEqual:
        return v <= value;
    case SignalComparison::Equal:
        return v == value;
    case SignalComparison::NotEqual:
        return v != value;
    case SignalComparison::GreaterOrEqual:
        return v >= value;
    case SignalComparison::Greater:
        return v > value;
    }
    // Reached only for a comparison outside the enum.
    return false;
}

RecordingTrigger::RecordingTrigger(const RecordingTriggerSettings &settings)
    : settings(settings)
    , current(settings.start.enabled ? State::Waiting : State::Recording)
{ }

RecordingTrigger::Step RecordingTrigger::feed(const CanMessage &msg)
{
    const quint64 t = msg.timestampUs();
    switch (current) {
    case State::Waiting:
        if (!settings.start.matches(msg))
            return {};
        current = State::Recording;
        startedUs = t;
        // The same frame may stop it too: the pre-trigger, this frame and the post-trigger.
        if (settings.stop.matches(msg))
            stopAt(t);
        return { true, true };
    case State::Recording:
        if (settings.stop.matches(msg))
            stopAt(t);
        return { true, false };
    case State::Stopping:
        // A frame exactly at endUs is still written: with the stop frame at 1000 and a
        // post-trigger of 500, a frame at 1500 is written and a frame at 1501 ends the recording
        // unwritten.
        if (t > endUs) {
            current = State::Done;
            return {};
        }
        return { true, false };
    case State::Done:
        break;
    }
    return {};
}

bool RecordingTrigger::expired(quint64 nowUs)
{
    if (current == State::Stopping && nowUs > endUs)
        current = State::Done;
    return current == State::Done;
}

quint64 RecordingTrigger::preTriggerFromUs() const
{
    // A negative pre-trigger counts as 0, and the window stops at time 0: a start at 300 with a
    // pre-trigger of 1000 gives 0.
    const quint64 pre = quint64(std::max<qint64>(settings.preTriggerUs, 0));
    return startedUs > pre ? startedUs - pre : 0;
}

void RecordingTrigger::stopAt(quint64 us)
{
    current = State::Stopping;
    // A negative post-trigger counts as 0, so the first frame after the stop frame ends the
    // recording.
    endUs = us + quint64(std::max<qint64>(settings.postTriggerUs, 0));
}
