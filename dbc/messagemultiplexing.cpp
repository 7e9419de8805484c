/*
 * Works out once, per message, the chain of multiplexor conditions each signal needs, then answers
 * per-frame carriage questions from that table. The constructor finds the message's single
 * top-level multiplexor and walks each multiplexed signal up through its multiplexors, storing
 * copies outermost first. carriageOf, conditionsOf and carries only read that table by signal
 * position.
 */
#include "messagemultiplexing.h"

namespace {

// The multiplexor a multiplexed signal names and the ranges it names it with; null when it
// cannot be told.
const DbcSignal *multiplexorOf(const DbcMessage &msg, const DbcSignal &sig,
                               const DbcSignal *singleM, QList<MuxRange> &ranges)
{
    // A named multiplexor wins over the m<N> marker. A null result from findSignal makes the
    // caller mark the signal EveryFrameNoMultiplexor.
    if (!sig.multiplexorName.isEmpty()) {
        ranges = sig.muxRanges;
        return msg.findSignal(sig.multiplexorName);
    }
    // A plain m<N> gives a single range holding only N.
    ranges = {MuxRange(sig.muxValue, sig.muxValue)};
    return singleM;
}

} // namespace

MessageMultiplexing::MessageMultiplexing(const DbcMessage &msg)
{
    const DbcSignal *singleM = nullptr;
    // With no Multiplexor-role signal, or with more than one, m<N> signals have no owner and
    // singleM ends up null.
    int topLevel = 0;
    for (const DbcSignal &sig : msg.signals) {
        if (sig.muxRole == MuxRole::Multiplexor && ++topLevel == 1)
            singleM = &sig;
    }
    if (topLevel != 1)
        singleM = nullptr;

    // Sizes the table to one Selection per signal, each EveryFrame by default, so plain signals
    // need nothing more.
    selections.resize(msg.signals.size());
    for (qsizetype pos = 0; pos < msg.signals.size(); ++pos) {
        const DbcSignal *sig = &msg.signals.at(pos);
        if (!sig->isMultiplexed())
            continue;
        Selection &selection = selections[pos];
        selection.carriage = Carriage::BySelector;
        // Walk up from the signal to the outermost multiplexor; a chain longer than the
        // message's signal count has run into a loop.
        while (sig && sig->isMultiplexed()) {
            QList<MuxRange> ranges;
            const DbcSignal *mux = multiplexorOf(msg, *sig, singleM, ranges);
            // There are three ways out: no multiplexor is found, a signal names itself, or there
            // are more levels than signals, as in a loop where A is under B and B is under A. Any
            // levels already gathered are dropped.
            if (!mux || mux == sig || selection.conditions.size() >= msg.signals.size()) {
                selection = {Carriage::EveryFrameNoMultiplexor, {}};
                break;
            }
            // The walk goes upward from the signal, so prepend keeps the outermost level first.
            selection.conditions.prepend(Condition{*mux, std::move(ranges)});
            sig = mux;
        }
        anySelected = anySelected || selection.carriage == Carriage::BySelector;
    }
}

MessageMultiplexing::Carriage MessageMultiplexing::carriageOf(qsizetype signalPos) const
{
    // Out-of-range positions, including a -1 from a failed lookup, count as plain signals.
    if (signalPos < 0 || signalPos >= selections.size())
        return Carriage::EveryFrame;
    return selections.at(signalPos).carriage;
}

QList<MessageMultiplexing::Condition> MessageMultiplexing::conditionsOf(qsizetype signalPos) const
{
    if (signalPos < 0 || signalPos >= selections.size())
        return {};
    return selections.at(signalPos).conditions;
}

bool MessageMultiplexing::carries(qsizetype signalPos, const quint8 *data, int byteCount) const
{
    if (signalPos < 0 || signalPos >= selections.size())
        return true;
    // Every level must hold. With levels Mode in {2} and Sub in {0..3}, a frame holding Mode 2 and
    // Sub 5 fails at the second level.
    for (const Condition &condition : selections.at(signalPos).conditions) {
        // A frame too short to hold the multiplexor yields no bits and counts as not carrying the
        // signal.
        const std::optional<quint64> bits = condition.multiplexor.extractBits(data, byteCount);
        if (!bits || !inRanges(condition.multiplexor.rawValue(*bits), condition.ranges))
            return false;
    }
    return true;
}

bool MessageMultiplexing::inRanges(qint64 raw, const QList<MuxRange> &ranges)
{
    // The ranges are unsigned, so a negative raw value from a signed multiplexor matches none of
    // them.
    if (raw < 0)
        return false;
    for (const MuxRange &range : ranges) {
        // Both ends of a range are inclusive.
        if (quint64(raw) >= range.first && quint64(raw) <= range.second)
            return true;
    }
    return false;
}

QString MessageMultiplexing::rangesText(const QList<MuxRange> &ranges)
{
    QStringList parts;
    for (const MuxRange &range : ranges) {
        // Example: the ranges (1,1), (2,3), (7,7) give "1, 2–3, 7".
        parts << (range.first == range.second
                      ? QString::number(range.first)
                      : QStringLiteral("%1\u2013%2").arg(range.first).arg(range.second));
    }
    return parts.join(QStringLiteral(", "));
}
