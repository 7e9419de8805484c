#include "tracereader.h"

#include "tracetext.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace tracetext;

namespace {

const QString kCsvFormat = QStringLiteral("Orvalink trace CSV");
constexpr QStringView kCsvHeaderPrefix = u"Time,HostTime,";
// Only the head of a file is searched for the markers that tell the formats apart.
constexpr int kDetectionLines = 40;
constexpr int kCsvFieldCount = 8;
constexpr quint64 kUsPerMinute = 60000000;
constexpr double kUsPerSecond = 1e6;

void countUnreadable(TraceLoadResult &result, QStringView trimmedLine)
{
    if (result.unreadableLines == 0)
        result.firstUnreadable = quotedLine(trimmedLine);
    ++result.unreadableLines;
}

// Splits at commas, keeping empty fields; fields beyond the last wanted one stay in the tail
// unsplit. Returns the number of fields found, at most max.
int splitFields(QStringView line, QStringView *fields, int max)
{
    int count = 0;
    qsizetype start = 0;
    while (count < max) {
        const qsizetype comma = line.indexOf(u',', start);
        if (comma < 0) {
            fields[count++] = line.sliced(start);
            break;
        }
        fields[count++] = line.sliced(start, comma - start);
        start = comma + 1;
    }
    return count;
}

bool readCsvLine(QStringView line, TraceEntry &entry)
{
    // One more slot than needed, so that the data field ends at a following comma.
    QStringView field[kCsvFieldCount + 1];
    if (splitFields(line, field, kCsvFieldCount + 1) < kCsvFieldCount)
        return false;
    if (!parseTraceTime(field[0], entry.time) || !parseTraceTime(field[1], entry.hostTime))
        return false;
    const QStringView direction = field[2].trimmed();
    if (direction != u"Tx" && direction != u"Rx")
        return false;
    entry.isTx = direction == u"Tx";

    QStringView id = field[3].trimmed();
    if (id.startsWith(u"0x", Qt::CaseInsensitive))
        id = id.sliced(2);
    if (!parseHex32(id, entry.id))
        return false;
    entry.extended = id.size() > 4;
    if (!identifierFits(entry.id, entry.extended))
        return false;

    const QStringView type = field[5].trimmed();
    if (type == u"RTR")
        entry.rtr = true;
    else if (type == u"FD")
        entry.fd = true;
    else if (type == u"FD+BRS")
        entry.fd = entry.brs = true;
    else if (type == u"ERR")
        entry.error = true;
    else if (type != u"2.0")
        return false;

    // The length column counts bytes; a remote request asks for a classic frame's length.
    quint64 length = 0;
    if (!parseUnsigned(field[6].trimmed(), length))
        return false;
    if (entry.rtr) {
        if (length > quint64(kMaxClassicLength))
            return false;
        entry.length = quint8(length);
        return true;
    }
    // One word past the longest frame is read, so that a longer data field is caught.
    WordCursor words(field[7]);
    QStringView word;
    int count = 0;
    quint8 extra = 0;
    while (count <= TraceEntry::kMaxLength && words.next(word)) {
        if (!parseByte(word, count < TraceEntry::kMaxLength ? entry.data[count] : extra))
            return false;
        ++count;
    }
    // An error frame is written as "ERR" whatever its format, so only its count is checked.
    const bool possible = entry.fd ? isFdLength(count)
                                   : count <= (entry.error ? TraceEntry::kMaxLength : kMaxClassicLength);
    if (!possible || length != quint64(count))
        return false;
    entry.length = quint8(count);
    return true;
}

TraceLoadResult detectAndRead(
    const QByteArray &bytes, const QString &displayName, qsizetype blockBytes);

} // namespace

bool parseTraceTime(QStringView text, quint64 &microseconds)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        microseconds = 0;
        return true;
    }
    const qsizetype first = text.indexOf(u':');
    const qsizetype second = first < 0 ? -1 : text.indexOf(u':', first + 1);
    if (second < 0 || text.indexOf(u':', second + 1) >= 0)
        return false;
    quint64 hours = 0;
    quint64 minutes = 0;
    double seconds = 0;
    quint64 secondsUs = 0;
    if (!parseUnsigned(text.first(first), hours)
        || !parseUnsigned(text.sliced(first + 1, second - first - 1), minutes)
        || !parseDouble(text.sliced(second + 1), seconds)
        || !roundMicroseconds(seconds * kUsPerSecond, secondsUs))
        return false;
    quint64 total = 0;
    if (__builtin_mul_overflow(hours, quint64(60), &total) || __builtin_add_overflow(total, minutes, &total)
        || __builtin_mul_overflow(total, kUsPerMinute, &total)
        || __builtin_add_overflow(total, secondsUs, &total))
        return false;
    microseconds = total;
    return true;
}

TraceLoadResult readCsvTrace(const QByteArray &bytes, qsizetype blockBytes)
{
    TraceLoadResult result;
    result.frames.reserve(frameCapacityHint(bytes));
    bool headerSeen = false;
    LineReader lines(bytes, blockBytes);
    QStringView line;
    while (lines.next(line)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!headerSeen) {
            headerSeen = trimmed.startsWith(kCsvHeaderPrefix);
            continue;
        }
        TraceEntry entry;
        if (readCsvLine(trimmed, entry))
            result.frames.append(entry);
        else
            countUnreadable(result, trimmed);
    }
    if (headerSeen) {
        result.ok = true;
        result.format = kCsvFormat;
    } else {
        result.frames.clear();
        result.error = QStringLiteral("The file has no CSV header line.");
    }
    return result;
}

TraceLoadResult parseTraceData(const QByteArray &bytes, const QString &displayName)
{
    return detectAndRead(bytes, displayName, kTraceBlockBytes);
}

TraceLoadResult parseTraceData(const QByteArray &bytes, qsizetype blockBytes)
{
    return detectAndRead(bytes, QString(), blockBytes);
}

namespace {

TraceLoadResult detectAndRead(
    const QByteArray &bytes, const QString &displayName, qsizetype blockBytes)
{
    TraceLoadResult result;
    if (bytes.isEmpty()) {
        result.error = displayName.isEmpty() ? QStringLiteral("The file is empty.")
                                             : QStringLiteral("%1 is empty.").arg(displayName);
        return result;
    }
    if (bytes.startsWith("LOGG")) {
        result.error = QStringLiteral(
            "This is a Vector BLF (binary) log. This build reads PCAN .trc and our own CSV; "
            "convert it with a tool that writes one of those.");
        return result;
    }

    bool versionHeader = false;
    {
        LineReader lines(bytes, blockBytes);
        QStringView line;
        for (int examined = 0; examined < kDetectionLines && lines.next(line); ++examined) {
            if (line.contains(u"$FILEVERSION")) {
                versionHeader = true;
                break;
            }
            if (line.startsWith(kCsvHeaderPrefix))
                break;
            if (line.startsWith(u"date ") || line.contains(u"base hex")
                || line.contains(u"Begin Triggerblock")) {
                result.error = QStringLiteral(
                    "This is a Vector ASC log. This build reads PCAN .trc and our own CSV; "
                    "convert it with a tool that writes one of those.");
                return result;
            }
        }
    }

    {
        LineReader lines(bytes, blockBytes);
        QStringView line;
        while (lines.next(line)) {
            const QStringView trimmed = line.trimmed();
            if (trimmed.isEmpty())
                continue;
            if (trimmed.startsWith(kCsvHeaderPrefix))
                return readCsvTrace(bytes, blockBytes);
            break;
        }
    }

    if (versionHeader)
        return readPcanTrace(bytes, blockBytes);

    // An old PCAN trace has no header that names it; its first record gives it away.
    static const QRegularExpression oldPcanRecord(
        QStringLiteral("^\\s*\\d+\\)\\s+\\d+\\s+[0-9A-Fa-f]{4,8}\\s+\\d+"));
    LineReader lines(bytes, blockBytes);
    QStringView line;
    while (lines.next(line)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(u';'))
            continue;
        if (oldPcanRecord.match(line).hasMatch())
            return readPcanTrace(bytes, blockBytes);
        if (!trimmed.isEmpty())
            break;
    }

    result.error = displayName.isEmpty()
                       ? QStringLiteral("Not a trace file this build recognises.")
                       : QStringLiteral("%1 is not a trace file this build recognises.").arg(displayName);
    return result;
}

} // namespace

TraceLoadResult readTraceFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TraceLoadResult result;
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        TraceLoadResult result;
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, file.errorString());
        return result;
    }
    return parseTraceData(bytes, name);
}
