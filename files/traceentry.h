#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

// One stored trace record: a frame as recorded, loaded from a file or replayed. Times are
// microseconds from the recording start (or the file's own time axis for loaded files).
struct TraceEntry
{
    static constexpr int kMaxLength = 64;

    quint64 time = 0;
    quint64 hostTime = 0;
    quint32 id = 0;
    bool isTx = false;
    bool extended = false;
    bool fd = false;
    bool brs = false;
    bool rtr = false;
    bool error = false;
    // Error-state indicator of a CAN FD frame: the sender was error passive.
    bool esi = false;
    // The bus within the capture or file, from 0 (a log's channel 1 is bus 0).
    quint8 bus = 0;
    // A classic 8-byte frame's wire DLC of 9 to 15; 0 when the DLC follows from the length.
    quint8 dlc = 0;
    quint8 length = 0;
    std::array<quint8, kMaxLength> data{};

    // Equal as a user sees them: the bytes past the length, and the payload of a remote
    // request, carry no meaning and are not compared.
    bool operator==(const TraceEntry &other) const;
};

// The row texts of an entry, shared by the Trace tab and the CSV file.
// "HH:MM:SS.uuuuuu"; hours are not wrapped at 24 and take as many digits as they need.
QString traceTimeText(quint64 us);
QString traceDirectionText(bool isTx);
// "0X" and the identifier in upper-case hexadecimal, at least 3 digits for standard and 8 for
// extended identifiers: the same text as canIdText.
QString traceIdText(quint32 id, bool extended);
// "ERR", "RTR", "FD+BRS", "FD" or "2.0", in that order of precedence.
QString traceTypeText(const TraceEntry &entry);
// Upper-case two-digit bytes separated by single spaces; empty for a remote request.
QString traceDataText(const TraceEntry &entry);

// Byte-level versions for the file writer, appending ASCII to out.
void appendTraceTime(QByteArray &out, quint64 us);
void appendTraceData(QByteArray &out, const TraceEntry &entry);
void appendTraceId(QByteArray &out, quint32 id, bool extended);
