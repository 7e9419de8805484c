#pragma once

#include "dbcsignal.h"

#include <QHash>
#include <QList>
#include <QString>

// One message (BO_) of a DBC database with its signals in file order.
struct DbcMessage
{
    quint32 id = 0;           // low 29 bits of the BO_ number
    bool extended = false;    // bit 31 of the BO_ number
    QString name;
    quint8 length = 8;        // declared byte count
    // In file order. Filled through addSignal, which keeps the name index in step.
    QList<DbcSignal> signals;
    QString transmitter;
    // The CM_ BO_ text, line breaks kept; empty when the file has none.
    QString comment;
    // GenMsgCycleTime in milliseconds (the message's BA_ value, else the attribute's default);
    // 0 when the file declares none or 0, which marks a message not sent on a cycle.
    quint32 cycleTimeMs = 0;
    // A signal line of this message carries a selector mark followed by M (a multiplexor that is
    // itself multiplexed), or an SG_MUL_VAL_ line maps its signals in a way the simple selector
    // values do not say. Such lines are not read; the message's multiplexed signals then cannot
    // be told apart by the selector values alone.
    bool extendedMultiplexing = false;

    // Appends a signal; the first signal of a name stays the one findSignal returns.
    void addSignal(DbcSignal sig);
    // First signal with exactly this name (case-sensitive); null when none. A hash lookup: a
    // message may carry tens of thousands of signals, each named again by its VAL_ line.
    const DbcSignal *findSignal(const QString &signalName) const;
    DbcSignal *findSignal(const QString &signalName);

private:
    QHash<QString, qsizetype> signalIndex;   // name -> position of its first signal
};
