/*
 * Keeps the table of known formats and derives the rest from it: a file's format from its first
 * bytes or from its extension, the file-dialog filter strings, and the format behind a chosen
 * filter. Binary formats are told by four bytes at offset 0, text formats by marker text in the
 * first lines. Every filter string comes from traceFilterFor(), so traceFormatFromFilter() matches
 * only text built the same way.
 */
#include "traceformat.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

namespace {

// Only the head of a file is searched for the markers that tell the text formats apart.
constexpr int kDetectionLines = 40;

// Copies the four bytes into the value as the host stores them; memcpy needs no alignment of p.
quint32 le32(const char *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

bool startsWith(QByteArrayView text, const char *prefix)
{
    return text.startsWith(QByteArrayView(prefix));
}

} // namespace

const QList<TraceFormatInfo> &traceFormats()
{
    // This order is the order of the dialogs' filters and of the search in traceFormatFromName();
    // the last field marks whether the format can be saved, false only for pcap.
    static const QList<TraceFormatInfo> formats {
        { TraceFormat::Csv, QStringLiteral("Orvalink CSV"), { QStringLiteral("csv") }, true },
        { TraceFormat::PcanTrc, QStringLiteral("PCAN trace"), { QStringLiteral("trc") }, true },
        { TraceFormat::Asc, QStringLiteral("Vector ASC"), { QStringLiteral("asc") }, true },
        { TraceFormat::Blf, QStringLiteral("Vector BLF"), { QStringLiteral("blf") }, true },
        { TraceFormat::Candump, QStringLiteral("candump log"), { QStringLiteral("log") }, true },
        { TraceFormat::Pcapng, QStringLiteral("pcapng"), { QStringLiteral("pcapng") }, true },
        { TraceFormat::Pcap, QStringLiteral("pcap"),
            { QStringLiteral("pcap"), QStringLiteral("cap") }, false },
    };
    return formats;
}

const TraceFormatInfo &traceFormatInfo(TraceFormat format)
{
    for (const TraceFormatInfo &info : traceFormats()) {
        if (info.format == format)
            return info;
    }
    // A format not in the table gets a shared entry with an empty name and no suffixes, so
    // traceFilterFor() then yields " ()".
    static const TraceFormatInfo unknown { TraceFormat::Unknown, QString(), {}, false };
    return unknown;
}

TraceFormat traceFormatFromContent(QByteArrayView head)
{
    // The binary checks need four bytes; a shorter head goes straight to the text markers.
    if (head.size() >= 4) {
        if (startsWith(head, "LOGG"))
            return TraceFormat::Blf;
        const quint32 magic = le32(head.data());
        if (magic == 0x0A0D0D0Au)
            return TraceFormat::Pcapng;
        if (magic == 0xA1B2C3D4u || magic == 0xD4C3B2A1u || magic == 0xA1B23C4Du
            || magic == 0x4D3CB2A1u)
            return TraceFormat::Pcap;
    }
    // candump: "(1436509052.249713) can0 123#DEADBEEF" on the first line that is not empty.
    static const QRegularExpression candumpLine(
        QStringLiteral("^\\s*\\(\\d+\\.\\d+\\)\\s+\\S+\\s+[0-9A-Fa-f]+#"));
    qsizetype pos = 0;
    bool firstText = true;
    // Each '\r' and each '\n' ends a line, so a "\r\n" pair also yields an empty line that counts
    // toward kDetectionLines; a CRLF file is searched over about 20 real lines.
    for (int examined = 0; examined < kDetectionLines && pos < head.size(); ++examined) {
        qsizetype end = pos;
        while (end < head.size() && head[end] != '\n' && head[end] != '\r')
            ++end;
        const QByteArrayView line = head.sliced(pos, end - pos);
        pos = end + 1;
        // The tests run in this order on each line, so a line holding markers of two formats gets
        // the earlier one: .trc before CSV, CSV before ASC.
        if (line.contains(QByteArrayView("$FILEVERSION")))
            return TraceFormat::PcanTrc;
        if (startsWith(line, "Time,HostTime,"))
            return TraceFormat::Csv;
        if (startsWith(line, "date ") || line.contains(QByteArrayView("base hex"))
            || line.contains(QByteArrayView("base dec"))
            || line.contains(QByteArrayView("Begin Triggerblock"))
            || line.contains(QByteArrayView("Begin TriggerBlock")))
            return TraceFormat::Asc;
        // Only the first non-blank line is tried against the candump pattern, and only its first
        // 200 bytes; any later line never turns the result into Candump.
        if (firstText && !line.trimmed().isEmpty()) {
            firstText = false;
            if (candumpLine
                    .match(QString::fromLatin1(line.first(qMin<qsizetype>(line.size(), 200))))
                    .hasMatch())
                return TraceFormat::Candump;
        }
    }
    return TraceFormat::Unknown;
}

TraceFormat traceFormatFromName(const QString &fileName)
{
    // The suffix is what follows the last dot, lowercased: "Run.ASC" gives "asc" and Asc;
    // "capture.cap" gives Pcap.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty())
        return TraceFormat::Unknown;
    for (const TraceFormatInfo &info : traceFormats()) {
        if (info.suffixes.contains(suffix))
            return info.format;
    }
    return TraceFormat::Unknown;
}

namespace {

// For pcap this gives "*.pcap *.cap".
QString patterns(const TraceFormatInfo &info)
{
    QStringList list;
    for (const QString &suffix : info.suffixes)
        list.append(QStringLiteral("*.") + suffix);
    return list.join(u' ');
}

} // namespace

QString traceFilterFor(TraceFormat format)
{
    const TraceFormatInfo &info = traceFormatInfo(format);
    return QStringLiteral("%1 (%2)").arg(info.name, patterns(info));
}

QString traceOpenFilter()
{
    QStringList all;
    QStringList each;
    for (const TraceFormatInfo &info : traceFormats()) {
        all.append(patterns(info));
        each.append(traceFilterFor(info.format));
    }
    // The first filter joins the suffixes of every format, read-only pcap included, then each
    // format's own filter follows, then all files.
    return QStringLiteral("Trace files (%1);;").arg(all.join(u' '))
        + each.join(QStringLiteral(";;")) + QStringLiteral(";;All files (*)");
}

QString traceSaveFilter()
{
    QStringList each;
    for (const TraceFormatInfo &info : traceFormats()) {
        // Only writable entries are listed, so pcap is left out.
        if (info.writable)
            each.append(traceFilterFor(info.format));
    }
    return each.join(QStringLiteral(";;"));
}

TraceFormat traceFormatFromFilter(const QString &filter)
{
    for (const TraceFormatInfo &info : traceFormats()) {
        if (filter == traceFilterFor(info.format))
            return info.format;
    }
    // A filter built some other way, such as "All files (*)" or an empty string, falls back to
    // CSV.
    return TraceFormat::Csv;
}
