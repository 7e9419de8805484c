#pragma once

#include "canmessage.h"

#include <QCoreApplication>
#include <QString>

// How a transmit-list row becomes a frame: the rules live here, free of the table, so that
// single sends and the cyclic schedule build the same frame from the same cell texts.
class TransmitFrame
{
    Q_DECLARE_TR_FUNCTIONS(TransmitFrame)

public:
    static constexpr quint32 kLargestStandardId = 0x7FF;
    static constexpr quint32 kLargestExtendedId = 0x1FFFFFFF;

    // What the editor holds when Add or Send is pressed.
    struct EditorInput
    {
        QString idText;
        bool extended = false;
        bool remote = false;
        int length = 0;
        QString dataText;
    };

    // The editor's frame as it will be sent, or the reason it cannot be: the problem text
    // names the field and what is wrong with it, and nothing may be sent or added then.
    struct EditorCheck
    {
        QString problem; // empty when the input is good
        quint32 id = 0;
        QString idText; // the canonical text of the identifier sent ("0X123")
        bool ok() const { return problem.isEmpty(); }
    };

    // Refuses an empty or unreadable identifier, one above 0x7FF without Ext or above
    // 0x1FFFFFFF, a data part that is not one or two hexadecimal digits, and more data bytes
    // than the length (fewer are padded with zeros when sent). A remote frame carries no data,
    // so its data text is not looked at.
    static EditorCheck checkEditor(const EditorInput &input);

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
