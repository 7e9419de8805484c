#pragma once

#include <QList>
#include <QString>

#include <limits>

// What a Messages-view row is sorted by when a column header is clicked: the values behind the
// cells' texts, so identifiers and numbers sort by value rather than as text.
struct MessageSortKey
{
    quint32 id = 0;
    bool extended = false;
    quint8 bus = 0; // numbered from 0
    QString name;
    QString type;
    int length = 0;
    QString data;
    double cycleMs = std::numeric_limits<double>::quiet_NaN(); // NaN: no cycle time yet ("-")
    qlonglong count = 0;
    int rate = 0;
    int insertion = 0; // rows that arrived before this one
};

// The rows' new order for a sort by one of the Messages view's columns (ReceiveTab::Column):
// result[p] is the index into keys of the row shown at position p. Identifiers sort standard
// before extended, then by value; buses by number; rows without a cycle time sort after all that
// have one; names and types ignore case. Rows that compare equal keep arrival order, newest first,
// in either direction, so equal rows do not swap when the direction flips.
QList<int> messageRowOrder(const QList<MessageSortKey> &keys, int column, bool descending);

// The arrival order: the newest identifier on top.
QList<int> messageArrivalOrder(const QList<MessageSortKey> &keys);
