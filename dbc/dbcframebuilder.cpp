/*
 * Turns one message's signal values into payload bytes, adding a rolling counter and a checksum
 * when their settings are enabled. build does all the work: it checks the counter and checksum
 * signals, encodes the row's values with the counter's current value and a zero checksum in their
 * fields, range-checks the other signals, then writes the counter's raw bits and computes the
 * checksum over the remaining bytes. nextPayload advances counterRaw after each non-empty build,
 * while peekPayload and problem build without advancing. setValues keeps the previous values when
 * the new ones are refused.
 */
#include "dbcframebuilder.h"

#include <QCoreApplication>

namespace {

// A free function, so strings are looked up under the DbcFrameBuilder context explicitly.
QString tr(const char *text)
{
    return QCoreApplication::translate("DbcFrameBuilder", text);
}

} // namespace

DbcFrameBuilder::DbcFrameBuilder(const DbcMessage &msg, MessageEncoder::Values values,
    CounterSettings counter, ChecksumSettings checksum)
    : encoder(msg)
    , signalValues(std::move(values))
    , counterSettings(std::move(counter))
    , checksumSettings(std::move(checksum))
{
    // The counter starts from the value the row gives its signal, brought into its span.
    if (const DbcSignal *sig = msg.findSignal(counterSettings.signalName)) {
        // When several pairs name the counter signal, the last convertible one wins; a value
        // rawFromPhysical rejects leaves counterRaw unchanged.
        for (const auto &[name, value] : std::as_const(signalValues)) {
            if (msg.findSignal(name) == sig) {
                if (const std::optional<quint64> bits = sig->rawFromPhysical(value))
                    counterRaw = *bits;
            }
        }
        setCounterValue(counterRaw);
    }
}

void DbcFrameBuilder::setCounterValue(quint64 raw)
{
    const auto [first, last] = counterSpan();
    // Out-of-span values restart at the span's start, e.g. span {0, 14} with raw 20 gives 0.
    counterRaw = raw < first || raw > last ? first : raw;
}

std::pair<quint64, quint64> DbcFrameBuilder::counterSpan() const
{
    const DbcSignal *sig = message().findSignal(counterSettings.signalName);
    if (!sig || sig->bitLength == 0 || sig->bitLength > 64)
        return { 0, 0 };
    // A 64-bit field is special-cased because shifting by 64 is undefined; a 4-bit field gives 15.
    const quint64 fieldMax
        = sig->bitLength == 64 ? ~quint64(0) : (quint64(1) << sig->bitLength) - 1;
    // A modulus overrides any declared range but is capped by the field: modulus 100 on a 4-bit
    // field gives {0, 15}.
    if (counterSettings.modulus > 0)
        return { 0, std::min(counterSettings.modulus - 1, fieldMax) };
    // The declared range is used only when it maps to ascending unsigned raw values; otherwise the
    // whole field is the span.
    if (sig->hasDeclaredRange() && !sig->isSigned && sig->factor > 0) {
        const std::optional<quint64> first = sig->rawFromPhysical(sig->minimum);
        const std::optional<quint64> last = sig->rawFromPhysical(sig->maximum);
        if (first && last && *first <= *last)
            return { *first, *last };
    }
    return { 0, fieldMax };
}

QString DbcFrameBuilder::setValues(const MessageEncoder::Values &values)
{
    // Kept so a refused set leaves the builder as it was.
    const MessageEncoder::Values previous = signalValues;
    signalValues = values;
    QString refusal;
    build(&refusal);
    if (!refusal.isEmpty())
        signalValues = previous;
    return refusal;
}

QString DbcFrameBuilder::problem() const
{
    QString refusal;
    build(&refusal);
    return refusal;
}

QByteArray DbcFrameBuilder::nextPayload(QString *refusal)
{
    const QByteArray payload = build(refusal);
    if (!payload.isEmpty() && counterSettings.enabled()) {
        const auto [first, last] = counterSpan();
        // Wraps at the span's end, e.g. span {0, 15} goes from 15 back to 0; a refused build does
        // not advance.
        counterRaw = counterRaw >= last ? first : counterRaw + 1;
    }
    return payload;
}

QByteArray DbcFrameBuilder::peekPayload(QString *refusal) const
{
    return build(refusal);
}

QByteArray DbcFrameBuilder::build(QString *refusal) const
{
    // Writes the reason only when the caller asked for one and returns an empty payload.
    auto refuse = [&](const QString &why) {
        if (refusal)
            *refusal = why;
        return QByteArray();
    };
    const DbcMessage &msg = message();
    const DbcSignal *counterSig = nullptr;
    const DbcSignal *checksumSig = nullptr;
    if (counterSettings.enabled()) {
        counterSig = msg.findSignal(counterSettings.signalName);
        if (!counterSig)
            return refuse(
                tr("%1 has no counter signal %2").arg(msg.name, counterSettings.signalName));
        if (counterSig->isFloat())
            return refuse(
                tr("%1 is a floating-point signal and cannot count").arg(counterSig->name));
    }
    if (checksumSettings.enabled()) {
        checksumSig = msg.findSignal(checksumSettings.signalName);
        if (!checksumSig)
            return refuse(
                tr("%1 has no checksum signal %2").arg(msg.name, checksumSettings.signalName));
        if (checksumSig->isFloat())
            return refuse(tr("%1 is a floating-point signal and cannot hold a checksum")
                              .arg(checksumSig->name));
        if (checksumSig == counterSig)
            return refuse(tr("%1 cannot be both counter and checksum").arg(checksumSig->name));
    }

    // The counter's and checksum's own values come from here, not from the row's values;
    // naming them still sets the multiplexors they need.
    MessageEncoder::Values values;
    values.reserve(signalValues.size() + 2);
    // Row values for the counter and checksum are dropped and replaced below.
    for (const auto &[name, value] : signalValues) {
        const DbcSignal *sig = msg.findSignal(name);
        if (sig && (sig == counterSig || sig == checksumSig))
            continue;
        values.append({ name, value });
    }
    if (counterSig)
        values.append({ counterSig->name, counterSig->physicalFromBits(counterRaw) });
    if (checksumSig)
        values.append({ checksumSig->name, checksumSig->physicalFromBits(0) });
    // The counter's span may lie outside a declared range the user never meant for raw
    // counting (a modulus); its field alone decides. Others are range-checked.
    MessageEncoder::Result result = encoder.encodeUnchecked(values);
    // Range checks run only after a successful encode, so an encoder refusal is reported first.
    if (result.ok()) {
        for (const auto &[name, value] : signalValues) {
            const DbcSignal *sig = msg.findSignal(name);
            if (!sig || sig == counterSig || sig == checksumSig)
                continue;
            const QString why = sig->rangeRefusal(value);
            if (!why.isEmpty())
                return refuse(why);
        }
    }
    if (!result.ok())
        return refuse(result.refusal);
    QByteArray data = result.data;
    auto *bytes = reinterpret_cast<quint8 *>(data.data());
    const int n = int(data.size());
    // Rewrites the field with counterRaw's bits, so the payload holds that exact raw value.
    if (counterSig && !counterSig->insertBits(bytes, n, counterRaw))
        return refuse(tr("%1 does not fit in %2 bytes").arg(counterSig->name).arg(n));
    if (checksumSig) {
        // Leave out the checksum's own bytes: find them by setting its whole field.
        QByteArray probe(n, 0);
        // All-ones mask of the checksum's width, e.g. 0xFF for 8 bits.
        const quint64 ones = checksumSig->bitLength >= 64
            ? ~quint64(0)
            : (quint64(1) << checksumSig->bitLength) - 1;
        checksumSig->insertBits(reinterpret_cast<quint8 *>(probe.data()), n, ones);
        QList<bool> skip(n, false);
        // A byte is skipped when any bit of the checksum field lands in it.
        for (int i = 0; i < n; ++i)
            skip[i] = probe.at(i) != 0;
        const quint8 sum = FrameChecksum::compute(checksumSettings, bytes, n, skip, counterRaw);
        // Masks the sum to the field: in a 4-bit field a sum of 0xA7 is written as 0x7.
        if (!checksumSig->insertBits(bytes, n, quint64(sum) & ones))
            return refuse(tr("%1 does not fit in %2 bytes").arg(checksumSig->name).arg(n));
    }
    // Cleared on success so a reason from an earlier call does not linger.
    if (refusal)
        refusal->clear();
    return data;
}
