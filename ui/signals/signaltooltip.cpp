#include "signaltooltip.h"

#include "messagemultiplexing.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SignalToolTip", text);
}

QString carriageNote(const DbcMessage &msg, const DbcSignal &sig)
{
    const MessageMultiplexing mux(msg);
    switch (mux.carriageOf(sig)) {
    case MessageMultiplexing::Carriage::BySelector:
        return tr("Taken only from frames whose %1 is %2.")
            .arg(mux.multiplexorName())
            .arg(sig.muxValue);
    case MessageMultiplexing::Carriage::EveryFrameNoMultiplexor:
        return tr("Multiplexed, but the message has no single readable multiplexor: the value is "
                  "taken from every frame of the message.");
    case MessageMultiplexing::Carriage::EveryFrameExtended:
        return tr("The message uses extended multiplexing, which is not read: the value is taken "
                  "from every frame of the message, whatever its multiplexors hold.");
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
    if (sig.comment.isEmpty())
        return note;
    if (note.isEmpty())
        return sig.comment;
    return sig.comment + QStringLiteral("\n\n") + note;
}
