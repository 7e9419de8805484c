#include "dbcmessage.h"

const DbcSignal *DbcMessage::findSignal(const QString &signalName) const
{
    for (const DbcSignal &sig : signals) {
        if (sig.name == signalName)
            return &sig;
    }
    return nullptr;
}

DbcSignal *DbcMessage::findSignal(const QString &signalName)
{
    return const_cast<DbcSignal *>(std::as_const(*this).findSignal(signalName));
}
