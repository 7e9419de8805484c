/*
 * Turns the editor's fields into a checked row and a read row frame into the CanMessage that is
 * sent. checkEditor builds a record from the input, reads it with TransmitRowReader and adds the
 * Ext rule. message copies the frame field by field.
 */
#include "transmitframe.h"

TransmitFrame::EditorCheck TransmitFrame::checkEditor(const EditorInput &input)
{
    EditorCheck check;
    TransmitListRecord record;
    record.idText = input.idText;
    record.extended = input.extended;
    // BRS only means something on an FD frame, so it is dropped when FD is off.
    record.brs = input.fd && input.brs;
    record.typeText = TransmitRowReader::typeText(input.remote, input.fd, input.brs);
    record.lengthText = QString::number(input.length);
    record.dataText = input.remote ? QString() : input.dataText;
    record.cycleText = QString::number(input.cycleMs);
    const TransmitRowReader::Result read = TransmitRowReader::read(record);
    // The editor asks for Ext before it looks at the data: the identifier is the first field.
    const std::optional<qulonglong> id = transmitIdentifierNumber(input.idText);
    // Example: 0x800 without Ext is above 0x7FF and within the 29-bit limit, so this refusal
    // replaces the reader's result; an id past the 29-bit limit gets the reader's problem instead.
    if (id && !input.extended && *id > kLargestStandardId && *id <= kLargestExtendedId) {
        check.problem = tr("ID: %1 is above 0x7FF, the largest 11-bit identifier; tick Ext to "
                           "send a 29-bit identifier.")
                            .arg(input.idText.trimmed());
        return check;
    }
    if (!read.ok()) {
        check.problem = read.problem;
        return check;
    }
    check.frame = read.frame;
    check.record = TransmitRowReader::record(read.frame, read.cycleMs);
    return check;
}

CanMessage TransmitFrame::message(const TransmitRowFrame &frame, quint16 interfaceId)
{
    CanMessage msg;
    msg.setId(frame.id);
    msg.setExtended(frame.extended);
    msg.setFd(frame.fd);
    msg.setBrs(frame.fd && frame.brs);
    msg.setRemote(frame.remote);
    msg.setLength(quint8(frame.length));
    if (!frame.remote) {
        for (int i = 0; i < frame.length; ++i)
            msg.setByteAt(quint8(i), quint8(frame.data.at(i)));
    }
    msg.setRx(false);
    msg.setInterfaceId(interfaceId);
    return msg;
}
