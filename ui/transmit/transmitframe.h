#pragma once

#include "canmessage.h"
#include "transmitrowreader.h"

#include <QCoreApplication>
#include <QString>

// The editor's rules and the step from a row's frame to the CanMessage sent. The cells
// themselves are read by TransmitRowReader, the one reading the files use too.
class TransmitFrame
{
    Q_DECLARE_TR_FUNCTIONS(TransmitFrame)

public:
    static constexpr quint32 kLargestStandardId = TransmitRowReader::kLargestStandardId;
    static constexpr quint32 kLargestExtendedId = TransmitRowReader::kLargestExtendedId;

    // What the editor holds when Add or Send is pressed.
    struct EditorInput
    {
        QString idText;
        bool extended = false;
        bool fd = false;
        bool brs = false;
        bool remote = false;
        int length = 0;
        QString dataText;
        int cycleMs = 0;
    };

    // The editor's frame as it will be sent, or the reason it cannot be: the problem text
    // names the field and what is wrong with it, and nothing may be sent or added then.
    struct EditorCheck
    {
        QString problem; // empty when the input is good
        TransmitListRecord record; // the row's texts, as TransmitRowReader::record gives them
        TransmitRowFrame frame;
        bool ok() const { return problem.isEmpty(); }
    };

    // TransmitRowReader's rules, and one more: an identifier above 0x7FF needs Ext ticked. A
    // remote frame carries no data, so the data field is not looked at then.
    static EditorCheck checkEditor(const EditorInput &input);

    // The frame as transmitted on channel interfaceId. The time stamp is left to the caller.
    static CanMessage message(const TransmitRowFrame &frame, quint16 interfaceId);
};
