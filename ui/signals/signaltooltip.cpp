/*
 * Builds the tooltip texts for messages and signals: a signal's comment, joined to a note derived
 * from the message's multiplexing that tells which frames carry the signal's value.
 */
#include "signaltooltip.h"

#include "messagemultiplexing.h"

#include <QCoreApplication>

namespace {

// Translates under the fixed context "SignalToolTip", so these strings share one translation group
// whatever calls them.
QString tr(const char *text)
{
    return QCoreApplication::translate("SignalToolTip", text);
}

QString carriageNote(const DbcMessage &msg, const DbcSignal &sig)
{
    const MessageMultiplexing mux(msg);
    const qsizetype pos = msg.signalPosition(sig.name);
    // The note depends on how the signal's position is carried; a signal read from every frame
    // gets an empty note.
    switch (mux.carriageOf(pos)) {
    case MessageMultiplexing::Carriage::BySelector: {
        QStringList parts;
        for (const MessageMultiplexing::Condition &condition : mux.conditionsOf(pos)) {
            parts << tr("%1 is %2").arg(condition.multiplexor.name,
                                         MessageMultiplexing::rangesText(condition.ranges));
        }
        // With two conditions the parts join as "frames whose A is … and whose B is …".
        return tr("Taken only from frames whose %1.").arg(parts.join(tr(" and whose ")));
    }
    case MessageMultiplexing::Carriage::EveryFrameNoMultiplexor:
        return tr("Multiplexed, but the message has no single readable multiplexor: the value is "
                  "taken from every frame of the message.");
    case MessageMultiplexing::Carriage::EveryFrame:
        break;
    }
    return {};
}

} // namespace

QString messageToolTip(const DbcMessage &msg)
{
    return msg.comment;
}

QString signalToolTip(const DbcMessage &msg, const DbcSignal &sig)
{
    const QString note = carriageNote(msg, sig);
    // When only one text is present, it is returned alone; when both are, a blank line separates
    // them.
    if (sig.comment.isEmpty())
        return note;
    if (note.isEmpty())
        return sig.comment;
    return sig.comment + QStringLiteral("\n\n") + note;
}
