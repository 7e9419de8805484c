#include "tracereader.h"

#include "tracecollector.h"
#include "tracetext.h"
#include "traceformat.h"

#include <QBuffer>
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
    if (!is(direction, u"Tx") && !is(direction, u"Rx"))
        return false;
    entry.isTx = is(direction, u"Tx");

    QStringView id = field[3].trimmed();
    if (id.startsWith(u"0x", Qt::CaseInsensitive))
        id = id.sliced(2);
    if (!parseHex32(id, entry.id))
        return false;
    entry.extended = id.size() > 4;
    if (!identifierFits(entry.id, entry.extended))
        return false;

    const QStringView type = field[5].trimmed();
    if (is(type, u"RTR"))
        entry.rtr = true;
    else if (is(type, u"FD"))
        entry.fd = true;
    else if (is(type, u"FD+BRS"))
        entry.fd = entry.brs = true;
    else if (is(type, u"ERR"))
        entry.error = true;
    else if (!is(type, u"2.0"))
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

TraceLoadResult readCsvTrace(QIODevice &device, const TraceReadOptions &options)
{
    TraceLoadResult result;
    FrameCollector frames(result, options);
    bool headerSeen = false;
    LineReader lines(device, options.blockBytes, frames.blockEnd());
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
            frames.add(entry);
        else
            countUnreadable(result, trimmed);
    }
    if (lines.wasStopped()) {
        result.cancelled = true;
    } else if (headerSeen) {
        result.ok = true;
        result.format = kCsvFormat;
    } else {
        result.frames.clear();
        result.error = QStringLiteral("The file has no CSV header line.");
    }
    return result;
}

TraceLoadResult readCsvTrace(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readCsvTrace(buffer, {});
}

namespace {

// Text that is UTF-16: a byte-order mark, or ASCII with a NUL after (or before) every byte.
bool looksUtf16(QByteArrayView head)
{
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return true;
    if (head.size() < 8)
        return false;
    int evenNuls = 0;
    int oddNuls = 0;
    for (qsizetype i = 0; i < 8; ++i)
        (i % 2 ? oddNuls : evenNuls) += head[i] == '\0';
    return evenNuls == 4 || oddNuls == 4;
}

QString notRecognised(const QString &displayName)
{
    const QString expected = QStringLiteral(
        "Expected our CSV, a PCAN .trc, a Vector ASC or BLF log, a candump log, pcapng or pcap.");
    return displayName.isEmpty()
               ? QStringLiteral("Not a trace file this build recognises. %1").arg(expected)
               : QStringLiteral("%1 is not a trace file this build recognises. %2").arg(displayName, expected);
}

} // namespace

TraceLoadResult readTraceFormat(QIODevice &device, TraceFormat format, const TraceReadOptions &options)
{
    switch (format) {
    case TraceFormat::Csv:
        return readCsvTrace(device, options);
    case TraceFormat::PcanTrc:
        return readPcanTrace(device, options);
    case TraceFormat::Asc:
        return readAscTrace(device, options);
    case TraceFormat::Blf:
        return readBlfTrace(device, options);
    case TraceFormat::Candump:
        return readCandumpTrace(device, options);
    case TraceFormat::Pcapng:
    case TraceFormat::Pcap:
        return readPcapTrace(device, options);
    case TraceFormat::Unknown:
        break;
    }
    TraceLoadResult result;
    result.error = notRecognised(QString());
    return result;
}

TraceLoadResult readTraceDevice(QIODevice &device, const QString &displayName,
                                const TraceReadOptions &options)
{
    TraceLoadResult result;
    const qint64 start = device.pos();
    // Format detection reads the head of the file, then the reader starts over.
    auto rewind = [&] { return device.seek(start); };
    const qsizetype blockBytes = options.blockBytes;
    constexpr qint64 kHeadBytes = 4096;
    const QByteArray head = device.peek(kHeadBytes);
    if (head.isEmpty()) {
        result.error = displayName.isEmpty() ? QStringLiteral("The file is empty.")
                                             : QStringLiteral("%1 is empty.").arg(displayName);
        return result;
    }
    const TraceFormat byContent = traceFormatFromContent(head);
    if (byContent == TraceFormat::Blf || byContent == TraceFormat::Pcapng || byContent == TraceFormat::Pcap
        || byContent == TraceFormat::Asc || byContent == TraceFormat::Candump)
        return readTraceFormat(device, byContent, options);
    if (looksUtf16(head)) {
        result.error = QStringLiteral("%1 is UTF-16 text; trace files are read as UTF-8 or ASCII. Save it "
                                      "as UTF-8 and load it again.")
                           .arg(displayName.isEmpty() ? QStringLiteral("The file") : displayName);
        return result;
    }

    bool versionHeader = false;
    {
        LineReader lines(device, blockBytes);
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
                rewind();
                return readAscTrace(device, options);
            }
        }
    }

    rewind();
    {
        LineReader lines(device, blockBytes);
        QStringView line;
        while (lines.next(line)) {
            const QStringView trimmed = line.trimmed();
            if (trimmed.isEmpty())
                continue;
            if (trimmed.startsWith(kCsvHeaderPrefix)) {
                rewind();
                return readCsvTrace(device, options);
            }
            break;
        }
    }

    rewind();
    if (versionHeader)
        return readPcanTrace(device, options);

    // An old PCAN trace has no header that names it; its first record gives it away.
    static const QRegularExpression oldPcanRecord(
        QStringLiteral("^\\s*\\d+\\)\\s+\\d+\\s+[0-9A-Fa-f]{4,8}\\s+\\d+"));
    {
        LineReader lines(device, blockBytes);
        QStringView line;
        while (lines.next(line)) {
            const QStringView trimmed = line.trimmed();
            if (trimmed.startsWith(u';'))
                continue;
            if (oldPcanRecord.match(line).hasMatch()) {
                rewind();
                return readPcanTrace(device, options);
            }
            if (!trimmed.isEmpty())
                break;
        }
    }

    // The content decided nothing: the extension names the reader, whose error then says what
    // it expected to find.
    rewind();
    const TraceFormat byName = traceFormatFromName(displayName);
    if (byName != TraceFormat::Unknown) {
        TraceLoadResult named = readTraceFormat(device, byName, options);
        if (named.ok && named.frameCount == 0) {
            // Nothing in it looked like that format: say what was expected, not "0 frames".
            TraceLoadResult refused;
            refused.error = QStringLiteral("%1 holds no %2 frames.").arg(displayName, traceFormatInfo(byName).name);
            return refused;
        }
        if (!named.ok && !named.cancelled && !named.error.isEmpty())
            named.error = QStringLiteral("%1: %2").arg(displayName, named.error);
        return named;
    }
    result.error = notRecognised(displayName);
    return result;
}

namespace {

TraceLoadResult parseBytes(const QByteArray &bytes, const QString &displayName, qsizetype blockBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceReadOptions options;
    options.blockBytes = blockBytes;
    return readTraceDevice(buffer, displayName, options);
}

} // namespace

TraceLoadResult parseTraceData(const QByteArray &bytes, const QString &displayName)
{
    return parseBytes(bytes, displayName, kTraceBlockBytes);
}

TraceLoadResult parseTraceData(const QByteArray &bytes, qsizetype blockBytes)
{
    return parseBytes(bytes, QString(), blockBytes);
}

TraceLoadResult readTraceFile(const QString &path)
{
    return readTraceFile(path, {});
}

TraceLoadResult readTraceFile(const QString &path, const TraceReadOptions &options)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    auto failure = [&] {
        TraceLoadResult result;
        result.error = QStringLiteral("Cannot open %1: %2").arg(name, file.errorString());
        return result;
    };
    if (!file.open(QIODevice::ReadOnly))
        return failure();
    TraceLoadResult result = readTraceDevice(file, name, options);
    if (file.error() != QFileDevice::NoError && !result.cancelled)
        return failure();
    return result;
}
