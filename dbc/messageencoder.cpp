/*
 * Turns physical signal values into the payload of one DBC message, and uses the message's
 * multiplexing to decide which frames carry each signal. encodeWith does the work in four passes:
 * it converts and checks every value before touching the buffer, sets the multiplexors the caller
 * left out, writes the fields, then checks that each given signal is still carried. encode and
 * encodeUnchecked differ only in whether the declared range is checked. carriedSignals applies the
 * same carriage rule to a finished payload.
 */
#include "messageencoder.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace {

// Caps payloadLength, so a larger declared length is cut to this size, the largest CAN FD payload.
constexpr int kMaxPayloadBytes = 64;

// Looks texts up under the "MessageEncoder" context, so refusals here translate like the class's
// own texts.
QString tr(const char *text)
{
    return QCoreApplication::translate("MessageEncoder", text);
}

} // namespace

MessageEncoder::MessageEncoder(const DbcMessage &message)
    : msg(message)
    , mux(message)
{ }

int MessageEncoder::payloadLength() const
{
    return std::min<int>(msg.length, kMaxPayloadBytes);
}

MessageEncoder::Result MessageEncoder::encode(const Values &values, const QByteArray &base) const
{
    return encodeWith(values, base, true);
}

MessageEncoder::Result MessageEncoder::encodeUnchecked(
    const Values &values, const QByteArray &base) const
{
    return encodeWith(values, base, false);
}

MessageEncoder::Result MessageEncoder::encodeWith(
    const Values &values, const QByteArray &base, bool checkRange) const
{
    Result result;
    // Example: with a declared length of 8, a 3-byte base keeps its 3 bytes and gets 5 zero bytes
    // appended, and a 12-byte base is cut to 8.
    QByteArray data = base.left(payloadLength());
    data.append(payloadLength() - data.size(), '\0');
    // Writable view of the buffer, so the passes below set multiplexors and fields in place.
    auto *bytes = reinterpret_cast<quint8 *>(data.data());

    // A refused Result leaves data empty, so a refused call never hands back a partly built
    // payload.
    auto refuse = [&](const QString &why) {
        result.refusal = why;
        return result;
    };

    // The fields of every value first, so that nothing is written when one is refused.
    QList<std::pair<qsizetype, quint64>> fields;
    // Holds the names the caller gave, so the selection pass never overwrites a multiplexor whose
    // value the caller chose.
    QSet<QString> given;
    for (const auto &[name, physical] : values) {
        const qsizetype pos = msg.signalPosition(name);
        if (pos < 0)
            return refuse(tr("%1 has no signal %2").arg(msg.name, name));
        const DbcSignal &sig = msg.signals.at(pos);
        QString why;
        // When the value has no raw bit pattern, rawFromPhysical fills why, and that text becomes
        // the refusal.
        const std::optional<quint64> bits = sig.rawFromPhysical(physical, &why);
        if (!bits)
            return refuse(why);
        if (checkRange) {
            why = sig.rangeRefusal(physical);
            if (!why.isEmpty())
                return refuse(why);
        }
        // Duplicate names are kept, so a name given twice is written twice and its later value
        // wins.
        fields.append({ pos, *bits });
        given.insert(sig.name);
    }

    // Multiplexors the caller left out: the first value that selects each given signal,
    // outermost first (an inner multiplexor is itself carried only under the outer value).
    for (const auto &[pos, bits] : std::as_const(fields)) {
        Q_UNUSED(bits)
        for (const MessageMultiplexing::Condition &condition : mux.conditionsOf(pos)) {
            // A level is skipped when the caller gave its multiplexor or when it names no values,
            // because the insert below reads ranges.first().
            if (given.contains(condition.multiplexor.name) || condition.ranges.isEmpty())
                continue;
            // Reads the buffer as it stands: base plus any multiplexors already set for earlier
            // signals.
            const std::optional<quint64> now
                = condition.multiplexor.extractBits(bytes, int(data.size()));
            if (now
                && MessageMultiplexing::inRanges(
                    condition.multiplexor.rawValue(*now), condition.ranges))
                continue; // already selects it (set for an earlier signal, or by base)
            // Sets the multiplexor to the low end of its first range. Levels come outermost first,
            // so an inner multiplexor is tested only after its outer one is in place.
            if (!condition.multiplexor.insertBits(
                    bytes, int(data.size()), condition.ranges.first().first))
                return refuse(tr("%1: its multiplexor %2 does not fit in %3 bytes")
                                  .arg(msg.signals.at(pos).name, condition.multiplexor.name)
                                  .arg(data.size()));
        }
    }

    // Fields are written in the caller's order, so where two fields overlap, the later one wins.
    for (const auto &[pos, bits] : std::as_const(fields)) {
        if (!msg.signals.at(pos).insertBits(bytes, int(data.size()), bits))
            return refuse(
                tr("%1 does not fit in %2 bytes").arg(msg.signals.at(pos).name).arg(data.size()));
    }

    // Every given signal must be carried by the frame as built: a multiplexor value the caller
    // chose, or two signals wanting different values of one multiplexor, can rule one out.
    for (const auto &[pos, bits] : std::as_const(fields)) {
        // Only a BySelector signal can fail here; a signal whose multiplexor cannot be told is
        // taken from every frame.
        Q_UNUSED(bits)
        if (mux.carriageOf(pos) != MessageMultiplexing::Carriage::BySelector
            || mux.carries(pos, bytes, int(data.size())))
            continue;
        // Lists every level of the condition, including the levels the frame already meets, for
        // example "Mode = 2, Sub = 0–3".
        QStringList needs;
        for (const MessageMultiplexing::Condition &condition : mux.conditionsOf(pos))
            needs << QStringLiteral("%1 = %2").arg(
                condition.multiplexor.name, MessageMultiplexing::rangesText(condition.ranges));
        return refuse(tr("%1 is sent only when %2")
                          .arg(msg.signals.at(pos).name, needs.join(QStringLiteral(", "))));
    }

    // refusal is still empty here, so ok() is true.
    result.data = data;
    return result;
}

QList<qsizetype> MessageEncoder::carriedSignals(const QByteArray &data) const
{
    QList<qsizetype> carried;
    const auto *bytes = reinterpret_cast<const quint8 *>(data.constData());
    // Uses the same rule as the last check in encodeWith. Data too short for a multiplexor drops
    // every signal under it.
    for (qsizetype pos = 0; pos < msg.signals.size(); ++pos) {
        if (mux.carriageOf(pos) != MessageMultiplexing::Carriage::BySelector
            || mux.carries(pos, bytes, int(data.size())))
            carried.append(pos);
    }
    return carried;
}
