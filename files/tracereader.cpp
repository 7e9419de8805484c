/*
 * Parses the program's CSV log and offers whole-file reads built on TraceFileReader. CsvSource
 * gets one line at a time from TextTraceSource. It skips blank lines and all lines before the
 * header, and parses each later line into a frame or counts it as unreadable. finish() refuses a
 * file that never had a header. The whole-file helpers wrap bytes in a QBuffer, or take a device
 * or a path. They open a reader with or without detection and gather every block into one result
 * whose frames are kept only when the read ended ok. parseTraceTime() turns "H:M:S.f" text into
 * microseconds with overflow checks.
 */
#include "tracereader.h"

#include "tracefilereader.h"
#include "tracesource.h"
#include "tracetext.h"

#include <QBuffer>

using namespace tracetext;

namespace {

const QString kCsvFormat = QStringLiteral("Orvalink trace CSV");
constexpr int kCsvFieldCount = 8;
constexpr quint64 kUsPerMinute = 60000000;
constexpr double kUsPerSecond = 1e6;

// Splits at commas, keeping empty fields; fields beyond the last wanted one stay in the tail
// unsplit. Returns the number of fields found, at most max.
int splitFields(QByteArrayView line, QByteArrayView *fields, int max)
{
    // For example "a,,b" with max 3 gives "a", "" and "b"; a line without a comma gives one field,
    // the whole line.
    int count = 0;
    qsizetype start = 0;
    while (count < max) {
        const qsizetype comma = line.indexOf(',', start);
        if (comma < 0) {
            fields[count++] = line.sliced(start);
            break;
        }
        fields[count++] = line.sliced(start, comma - start);
        start = comma + 1;
    }
    return count;
}

bool readCsvLine(QByteArrayView line, TraceEntry &entry)
{
    // One more slot than needed, so that the data field ends at a following comma.
    QByteArrayView field[kCsvFieldCount + 1];
    // Fewer than eight fields reject the line; whatever the ninth slot holds is ignored, and
    // column 4 is never read.
    if (splitFields(line, field, kCsvFieldCount + 1) < kCsvFieldCount)
        return false;
    // Both times go through parseTraceTime(), so a blank time column reads as 0.
    if (!parseTraceTime(field[0], entry.time) || !parseTraceTime(field[1], entry.hostTime))
        return false;
    const QByteArrayView direction = trimmed(field[2]);
    if (!is(direction, "Tx") && !is(direction, "Rx"))
        return false;
    entry.isTx = is(direction, "Tx");

    QByteArrayView id = trimmed(field[3]);
    // An optional "0x" or "0X" prefix is dropped before the digits are parsed and counted.
    if (id.size() >= 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
        id = id.sliced(2);
    if (!parseHex32(id, entry.id))
        return false;
    // The kind follows the digit count, not the value: "7FF" is a standard identifier, "00000123"
    // an extended one; identifierFits() then checks the value against that kind.
    entry.extended = id.size() > 4;
    if (!identifierFits(entry.id, entry.extended))
        return false;

    const QByteArrayView type = trimmed(field[5]);
    // Any type other than these five rejects the line.
    if (is(type, "RTR"))
        entry.rtr = true;
    else if (is(type, "FD"))
        entry.fd = true;
    else if (is(type, "FD+BRS"))
        entry.fd = entry.brs = true;
    else if (is(type, "ERR"))
        entry.error = true;
    else if (!is(type, "2.0"))
        return false;

    // The length column counts bytes; a remote request asks for a classic frame's length.
    quint64 length = 0;
    if (!parseUnsigned(trimmed(field[6]), length))
        return false;
    // A remote request has no data, so the data column is not read; only its length is bounded by
    // kMaxClassicLength.
    if (entry.rtr) {
        if (length > quint64(kMaxClassicLength))
            return false;
        entry.length = quint8(length);
        return true;
    }
    // One word past the longest frame is read, so that a longer data field is caught.
    const int count = readDataBytes(field[7], entry.data.data());
    if (count < 0)
        return false;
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
    // The UTF-16 form converts to UTF-8 and uses the byte version.
    return parseTraceTime(QByteArrayView(text.toUtf8()), microseconds);
}

bool parseTraceTime(QByteArrayView text, quint64 &microseconds)
{
    text = trimmed(text);
    if (text.isEmpty()) {
        microseconds = 0;
        return true;
    }
    const qsizetype first = text.indexOf(':');
    const qsizetype second = first < 0 ? -1 : text.indexOf(':', first + 1);
    // Exactly two colons are required: "1:2" and "1:2:3:4" both fail.
    if (second < 0 || text.indexOf(':', second + 1) >= 0)
        return false;
    quint64 hours = 0;
    quint64 minutes = 0;
    double seconds = 0;
    quint64 secondsUs = 0;
    // Example: "01:02:03.5" gives hours 1, minutes 2 and 3500000 µs, so (1*60+2)*60000000+3500000
    // = 3723500000. Minutes are not bounded, so "0:75:0" gives 4500000000.
    if (!parseUnsigned(text.first(first), hours)
        || !parseUnsigned(text.sliced(first + 1, second - first - 1), minutes)
        || !parseDouble(text.sliced(second + 1), seconds)
        || !roundMicroseconds(seconds * kUsPerSecond, secondsUs))
        return false;
    quint64 total = 0;
    // Each step is checked, and any overflow rejects the text without touching microseconds.
    if (__builtin_mul_overflow(hours, quint64(60), &total) || __builtin_add_overflow(total, minutes, &total)
        || __builtin_mul_overflow(total, kUsPerMinute, &total)
        || __builtin_add_overflow(total, secondsUs, &total))
        return false;
    microseconds = total;
    return true;
}

namespace {

class CsvSource : public TextTraceSource
{
public:
    using TextTraceSource::TextTraceSource;

private:
    bool readLine(QByteArrayView line, QList<TraceEntry> &frames) override
    {
        const QByteArrayView trimmedLine = trimmed(line);
        if (trimmedLine.isEmpty())
            return true;
        // Each non-blank line is tested until one starts with kCsvHeaderPrefix; the header line
        // itself gives no frame.
        if (!headerSeen) {
            headerSeen = startsWith(trimmedLine, kCsvHeaderPrefix);
            return true;
        }
        // The frame is built in place and removed again when the line fails, so frames holds only
        // parsed lines; every failure is counted, but only the first is quoted.
        TraceEntry &entry = frames.emplace_back();
        if (!readCsvLine(trimmedLine, entry)) {
            frames.removeLast();
            if (result.unreadableLines == 0)
                result.firstUnreadable = quoted(trimmedLine, line);
            ++result.unreadableLines;
        }
        // A bad line never refuses the file, so the read goes on.
        return true;
    }

    void finish() override
    {
        // A headerless file is refused only at the end, after its blocks were handed over;
        // refuse() clears the counts too.
        if (!headerSeen) {
            refuse(QStringLiteral("The file has no CSV header line."));
            return;
        }
        result.ok = true;
        result.format = kCsvFormat;
    }

    bool headerSeen = false;
};

} // namespace

std::unique_ptr<TraceSource> makeCsvSource(QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
{
    return std::make_unique<CsvSource>(device, blockBytes, result);
}

namespace {

// Every block of an opened reader, collected.
TraceLoadResult readWhole(TraceFileReader &reader, bool opened)
{
    // When opening failed, the reader's result already holds the error.
    if (!opened)
        return reader.result();
    QList<TraceEntry> all;
    QList<TraceEntry> block;
    while (reader.nextBlock(block))
        all.append(block);
    TraceLoadResult result = reader.result();
    // A refused read drops every collected frame, so the result keeps the empty list that refuse()
    // left.
    if (result.ok)
        result.frames = std::move(all);
    return result;
}

TraceLoadResult parseBytes(const QByteArray &bytes, const QString &displayName, qsizetype blockBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The reader is declared after the buffer, so it is destroyed first, while the device it
    // points to still exists.
    TraceFileReader reader;
    return readWhole(reader, reader.open(buffer, displayName, blockBytes));
}

TraceLoadResult readBytesAs(const QByteArray &bytes, TraceFormat format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TraceFileReader reader;
    return readWhole(reader, reader.openAs(buffer, format));
}

} // namespace

TraceLoadResult readCsvTrace(const QByteArray &bytes)
{
    return readBytesAs(bytes, TraceFormat::Csv);
}

TraceLoadResult readPcanTrace(const QByteArray &bytes)
{
    return readBytesAs(bytes, TraceFormat::PcanTrc);
}

TraceLoadResult readTraceFormat(QIODevice &device, TraceFormat format, const TraceReadOptions &options)
{
    TraceFileReader reader;
    return readWhole(reader, reader.openAs(device, format, options.blockBytes));
}

TraceLoadResult readTraceDevice(QIODevice &device, const QString &displayName, const TraceReadOptions &options)
{
    TraceFileReader reader;
    return readWhole(reader, reader.open(device, displayName, options.blockBytes));
}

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
    // Empty options mean kTraceBlockBytes per block.
    return readTraceFile(path, {});
}

TraceLoadResult readTraceFile(const QString &path, const TraceReadOptions &options)
{
    TraceFileReader reader;
    return readWhole(reader, reader.open(path, options.blockBytes));
}
