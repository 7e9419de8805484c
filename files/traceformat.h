#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// The log formats the program reads and writes, and how a file's format is told: by its content
// first, by its extension when the content does not decide.
enum class TraceFormat {
    Unknown,
    Csv, // the program's own CSV
    PcanTrc, // PCAN .trc, versions 1.0 to 3.x (written as 2.1 or 1.1)
    Asc, // Vector ASC
    Blf, // Vector BLF
    Candump, // candump log
    Pcapng, // pcapng, link type CAN_SOCKETCAN
    Pcap, // classic pcap, link type CAN_SOCKETCAN (read only)
};

struct TraceFormatInfo
{
    TraceFormat format;
    QString name; // "Vector ASC"
    QStringList suffixes; // "asc", first the one a saved file gets
    bool writable;
};

// Every format, in the order the file dialogs list them.
const QList<TraceFormatInfo> &traceFormats();
const TraceFormatInfo &traceFormatInfo(TraceFormat format);

// The format the first bytes of a file (at least the first 4 KiB when the file has them) show;
// Unknown when they do not decide.
TraceFormat traceFormatFromContent(QByteArrayView head);
// The format a file name's extension stands for; Unknown for any other extension.
TraceFormat traceFormatFromName(const QString &fileName);

// File-dialog filters: "All trace files (...)" then one per format, then "All files (*)".
QString traceOpenFilter();
// One per writable format; the first is the program's CSV.
QString traceSaveFilter();
// The format a save filter stands for (Csv when none matches).
TraceFormat traceFormatFromFilter(const QString &filter);
QString traceFilterFor(TraceFormat format);
