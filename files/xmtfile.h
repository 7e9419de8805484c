#pragma once

#include "transmitlistrecord.h"

#include <QByteArray>
#include <QString>

class QIODevice;

// The PCAN transmit list: a line-oriented text file with hexadecimal fields.
//
//   123h          100  8  D 01h 02h 03h 04h 05h 06h 07h 08h  Paused
//
// Identifier, cycle time in ms, length, frame type letter (D data, R remote, F CAN FD,
// B CAN FD with bit-rate switch), then the data bytes. Lines starting with ';' are comments.
class XmtFile
{
public:
    // Lines longer than this are not transmit-list lines; the reader skips them without
    // holding them in memory.
    static constexpr qint64 kMaxLineBytes = 1 << 20;
    // Bytes asked of the device at a time while reading a line.
    static constexpr qint64 kReadChunkBytes = 256;
    static constexpr int kIdentifierWidth = 14;
    static constexpr int kCycleWidth = 2;
    static constexpr int kLengthWidth = 2;

    // The comment header naming the file and the program.
    static QByteArray header(const QString &path, const QString &applicationName);
    // The line of the frame a record sends, with its line feed; empty when the record does not
    // read (TransmitRowReader).
    static QByteArray line(const TransmitListRecord &record);
    // Frame type letter of a type text: R, B, F or D.
    static char frameTypeLetter(const QString &typeText);

    // Writes header and lines; returns the number of records written, -1 when a write failed.
    static int write(QIODevice &out, const TransmitListRecords &records, const QString &path,
        const QString &applicationName);

    // One line of the file: the record it describes, its fields as written, or nothing for
    // comments, blank lines, lines of fewer than four parts and identifiers that do not read.
    static std::optional<TransmitListRecord> parseLine(const QString &line);
    static TransmitListRecords read(QIODevice &in);
};
