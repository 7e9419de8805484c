#pragma once

#include "dbcmessage.h"

#include <QList>

// Which frames of a message carry each of its signals: the one multiplexing rule of the
// program, used by every view that decodes, and by anything that encodes.
//
// A plain signal, and a multiplexor that is not itself multiplexed, is in every frame. A
// multiplexed signal is carried by a frame when its multiplexor is carried by that frame and the
// multiplexor's raw value, read from that same frame, lies in one of the signal's ranges; this
// applies again to the multiplexor when it is multiplexed itself (nested multiplexing). The
// multiplexor and ranges are those of the signal's SG_MUL_VAL_ line; without one, a signal
// marked m<N> belongs to the message's single "M" signal holding N. When the multiplexor cannot
// be told (no single "M" signal, or multiplexors naming each other in a loop), the signal is
// taken from every frame of its message, as DbcSignal::decode alone would.
class MessageMultiplexing
{
public:
    enum class Carriage {
        EveryFrame,                // plain signal or a top-level multiplexor
        BySelector,                // multiplexed: frames whose multiplexors hold its values
        EveryFrameNoMultiplexor,   // multiplexed, but no multiplexor can be told
    };

    // One level of the condition: the multiplexor (a copy, so that views may keep this past a
    // database change) and the raw values under which it carries the signal.
    struct Condition
    {
        DbcSignal multiplexor;
        QList<MuxRange> ranges;
    };

    MessageMultiplexing() = default;
    explicit MessageMultiplexing(const DbcMessage &msg);

    // By the signal's position in the message (DbcMessage::signalPosition); positions out of
    // range count as plain signals.
    Carriage carriageOf(qsizetype signalPos) const;
    // The conditions a frame must meet to carry the signal, outermost multiplexor first; empty
    // when every frame carries it.
    QList<Condition> conditionsOf(qsizetype signalPos) const;
    // Whether a frame (its received bytes) carries the signal. A frame too short to hold one of
    // the multiplexors does not carry it.
    bool carries(qsizetype signalPos, const quint8 *data, int byteCount) const;
    // Whether any signal of the message is selected by multiplexors.
    bool selectsAny() const { return anySelected; }

    static bool inRanges(qint64 raw, const QList<MuxRange> &ranges);
    // The ranges as a user reads them: "1", "2–3, 7".
    static QString rangesText(const QList<MuxRange> &ranges);

private:
    struct Selection
    {
        Carriage carriage = Carriage::EveryFrame;
        QList<Condition> conditions;   // outermost first
    };

    QList<Selection> selections;   // per signal position
    bool anySelected = false;
};
