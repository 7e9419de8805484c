#pragma once

#include "dbcsignal.h"

#include <QList>
#include <QString>

// One message (BO_) of a DBC database with its signals in file order.
struct DbcMessage
{
    quint32 id = 0;           // low 29 bits of the BO_ number
    bool extended = false;    // bit 31 of the BO_ number
    QString name;
    quint8 length = 8;        // declared byte count
    QList<DbcSignal> signals;
    QString transmitter;

    // First signal with exactly this name (case-sensitive); null when none.
    const DbcSignal *findSignal(const QString &signalName) const;
    DbcSignal *findSignal(const QString &signalName);
};
