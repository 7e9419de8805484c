#pragma once

#include "canmessage.h"

#include <QString>

// How a transmit-list row becomes a frame: the rules live here, free of the table, so that
// single sends and the cyclic schedule build the same frame from the same cell texts.
class TransmitFrame
{
public:
    // The row's cell texts and the two flags its identifier cell carries.
    struct Cells
    {
        QString idText;
        bool extended = false;
        bool brs = false;
        QString typeText;
        QString lengthText;
        QString dataText;
    };

    // The "Type" text of the editor's state: RTR, FD+BRS, FD or 2.0.
    static QString typeText(bool remote, bool fd, bool brs);

    // Identifier: "0x..." (either case) is hexadecimal, anything else decimal; false when it
    // does not read (nothing is built then).
    static bool parseIdentifier(const QString &text, quint32 &id);

    // Builds the frame as transmitted on channel interfaceId. Extended when the row says so or
    // the identifier needs 29 bits; data parts that are not hexadecimal are skipped; the data
    // is padded with zeros or cut to the length. The time stamp is left to the caller.
    static bool build(const Cells &cells, quint16 interfaceId, CanMessage &out);
};
