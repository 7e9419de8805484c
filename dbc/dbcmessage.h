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
    QString name;             // the long name when the file gives one, else as on the BO_ line
    QString shortName;        // as on the BO_ line when a long name replaced it; else empty
    quint8 length = 8;        // declared byte count
    // In file order. Filled through addSignal, which keeps the name index in step.
    QList<DbcSignal> signals;
    QString transmitter;      // the sending node (its long name when the file gives one)
    // The CM_ BO_ text, line breaks kept; empty when the file has none.
    QString comment;
    // GenMsgCycleTime in milliseconds as written (whole or decimal; the message's BA_ value,
    // else the attribute's default); 0 when the file declares none or 0, which marks a message
    // not sent on a cycle.
    double cycleTimeMs = 0.0;

    // Appends a signal; the first signal of a name stays the one findSignal returns.
    void addSignal(DbcSignal sig);
    // Gives the signal at pos its long name; findSignal then finds it by either name.
    void setSignalLongName(qsizetype pos, const QString &longName);
    // First signal with exactly this name or short name (case-sensitive); null when none. A hash
    // lookup: a message may carry tens of thousands of signals, each named again by its VAL_ line.
    const DbcSignal *findSignal(const QString &signalName) const;
    DbcSignal *findSignal(const QString &signalName);
    // Position of findSignal's signal; -1 when none.
    qsizetype signalPosition(const QString &signalName) const;

private:
    QHash<QString, qsizetype> signalIndex;   // name -> position of its first signal
};
