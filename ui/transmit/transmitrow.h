#pragma once

#include "transmitlistrecord.h"
#include "transmitrowreader.h"

#include <QString>

#include <memory>
#include <optional>

class DbcTransmitSource;

// One row of the transmit list: what the table shows is made from this, and what a send puts
// on the bus is its frame, read from the cells once by TransmitRowReader whenever they change.
struct TransmitRow
{
    // The texts shown; for a row that reads, the ones TransmitRowReader::record gives, so a
    // short data field shows the zero bytes it is padded with.
    TransmitListRecord cells;
    // What the row sends; empty when its cells do not read (`problem` says why).
    std::optional<TransmitRowFrame> frame;
    QString problem;
    int cycleMs = 0;
    // The running cycle's message id; 0 while the row does not cycle.
    int msgId = 0;
    bool cycling = false;
    quint64 count = 0;
    // Imported rows have editable length and data cells and no comment cell.
    bool imported = false;
    // A DBC row (cells.dbc set) whose message the loaded database has: its frames are encoded
    // from here at each send, by whichever thread sends. Null for other rows.
    std::shared_ptr<DbcTransmitSource> source;

    bool sendable() const { return frame.has_value(); }
};
