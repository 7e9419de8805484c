#include "tracereader.h"

#include "tracefilereader.h"
#include "tracesource.h"
#include "tracetext.h"
#include "traceformat.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace tracetext;

namespace {

const QString kCsvFormat = QStringLiteral("Orvalink trace CSV");
constexpr char kCsvHeaderPrefix[] = "Time,HostTime,";
// Only the head of a file is searched for the markers that tell the formats apart.
constexpr int kDetectionLines = 40;
constexpr int kCsvFieldCount = 8;
constexpr quint64 kUsPerMinute = 60000000;
constexpr double kUsPerSecond = 1e6;

// Splits at commas, keeping empty fields; fields beyond the last wanted one stay in the tail
// unsplit. Returns the number of fields found, at most max.
int splitFields(QByteArrayView line, QByteArrayView *fields, int max)
{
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
    if (splitFields(line, field, kCsvFieldCount + 1) < kCsvFieldCount)
        return false;
    if (!parseTraceTime(field[0], entry.time) || !parseTraceTime(field[1], entry.hostTime))
        return false;
    const QByteArrayView direction = trimmed(field[2]);
    if (!is(direction, "Tx") && !is(direction, "Rx"))
        return false;
    entry.isTx = is(direction, "Tx");

    QByteArrayView id = trimmed(field[3]);
    if (id.size() >= 2 && id[0] == '0' && (id[1] == 'x' || id[1] == 'X'))
        id = id.sliced(2);
    if (!parseHex32(id, entry.id))
        return false;
    entry.extended = id.size() > 4;
    if (!identifierFits(entry.id, entry.extended))
        return false;

    const QByteArrayView type = trimmed(field[5]);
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
    if (second < 0 || text.indexOf(':', second + 1) >= 0)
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
        if (!headerSeen) {
            headerSeen = startsWith(trimmedLine, kCsvHeaderPrefix);
            return true;
        }
        TraceEntry &entry = frames.emplace_back();
        if (!readCsvLine(trimmedLine, entry)) {
            frames.removeLast();
            if (result.unreadableLines == 0)
                result.firstUnreadable = quoted(trimmedLine, line);
            ++result.unreadableLines;
        }
        return true;
    }

    void finish() override
    {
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

std::unique_ptr<TraceSource> makeSource(TraceFormat format, QIODevice &device, qsizetype blockBytes,
                                        TraceLoadResult &result)
{
    switch (format) {
    case TraceFormat::Csv:
        return makeCsvSource(device, blockBytes, result);
    case TraceFormat::PcanTrc:
        return makePcanSource(device, blockBytes, result);
    case TraceFormat::Asc:
        return makeAscSource(device, blockBytes, result);
    case TraceFormat::Blf:
        return makeBlfSource(device, result);
    case TraceFormat::Candump:
        return makeCandumpSource(device, blockBytes, result);
    case TraceFormat::Pcapng:
    case TraceFormat::Pcap:
        return makePcapSource(device, result);
    case TraceFormat::Unknown:
        break;
    }
    return {};
}

// The text markers of the formats, searched in the first lines; Unknown when none decides.
TraceFormat textFormat(QIODevice &device, qsizetype blockBytes)
{
    const qint64 start = device.pos();
    auto rewind = [&] { device.seek(start); };
    bool versionHeader = false;
    {
        LineReader lines(device, blockBytes);
        QByteArrayView line;
        for (int examined = 0; examined < kDetectionLines && lines.nextLine(line); ++examined) {
            if (line.contains(QByteArrayView("$FILEVERSION"))) {
                versionHeader = true;
                break;
            }
            if (startsWith(line, kCsvHeaderPrefix))
                break;
            if (startsWith(line, "date ") || line.contains(QByteArrayView("base hex"))
                || line.contains(QByteArrayView("Begin Triggerblock"))) {
                rewind();
                return TraceFormat::Asc;
            }
        }
    }
    rewind();
    {
        LineReader lines(device, blockBytes);
        QByteArrayView line;
        while (lines.nextLine(line)) {
            const QByteArrayView trimmedLine = trimmed(line);
            if (trimmedLine.isEmpty())
                continue;
            if (startsWith(trimmedLine, kCsvHeaderPrefix)) {
                rewind();
                return TraceFormat::Csv;
            }
            break;
        }
    }
    rewind();
    if (versionHeader)
        return TraceFormat::PcanTrc;

    // An old PCAN trace has no header that names it; its first record gives it away. The
    // expression knows ASCII only, so the bytes are its characters.
    static const QRegularExpression oldPcanRecord(
        QStringLiteral("^\\s*\\d+\\)\\s+\\d+\\s+[0-9A-Fa-f]{4,8}\\s+\\d+"));
    {
        LineReader lines(device, blockBytes);
        QByteArrayView line;
        while (lines.nextLine(line)) {
            const QByteArrayView trimmedLine = trimmed(line);
            if (trimmedLine.startsWith(';'))
                continue;
            if (oldPcanRecord.match(QString::fromLatin1(line)).hasMatch()) {
                rewind();
                return TraceFormat::PcanTrc;
            }
            if (!trimmedLine.isEmpty())
                break;
        }
    }
    rewind();
    return TraceFormat::Unknown;
}

} // namespace

TraceFileReader::TraceFileReader() = default;

TraceFileReader::~TraceFileReader()
{
    close();
}

void TraceFileReader::close()
{
    source.reset();
    device = nullptr;
    file.reset();
    chosen = TraceFormat::Unknown;
    chosenByName = false;
    done = false;
}

bool TraceFileReader::open(const QString &path, qsizetype blockBytes)
{
    close();
    summary = TraceLoadResult();
    const QString fileName = QFileInfo(path).fileName();
    file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        summary.error = QStringLiteral("Cannot open %1: %2").arg(fileName, file->errorString());
        file.reset();
        return false;
    }
    std::unique_ptr<QFile> owned = std::move(file);
    const bool opened = open(*owned, fileName, blockBytes);
    file = std::move(owned);
    if (!opened)
        close();
    return opened;
}

bool TraceFileReader::open(QIODevice &from, const QString &displayName, qsizetype blockBytes)
{
    close();
    summary = TraceLoadResult();
    device = &from;
    name = displayName;
    if (!detect(displayName, blockBytes)) {
        device = nullptr;
        return false;
    }
    return true;
}

bool TraceFileReader::openAs(QIODevice &from, TraceFormat format, qsizetype blockBytes)
{
    close();
    summary = TraceLoadResult();
    device = &from;
    name.clear();
    if (!start(format, false, blockBytes)) {
        summary.error = notRecognised(QString());
        device = nullptr;
        return false;
    }
    return true;
}

bool TraceFileReader::start(TraceFormat format, bool fromName, qsizetype blockBytes)
{
    source = makeSource(format, *device, blockBytes, summary);
    if (!source)
        return false;
    chosen = format;
    chosenByName = fromName;
    return true;
}

bool TraceFileReader::detect(const QString &displayName, qsizetype blockBytes)
{
    constexpr qint64 kHeadBytes = 4096;
    const QByteArray head = device->peek(kHeadBytes);
    if (head.isEmpty()) {
        summary.error = displayName.isEmpty() ? QStringLiteral("The file is empty.")
                                              : QStringLiteral("%1 is empty.").arg(displayName);
        return false;
    }
    const TraceFormat byContent = traceFormatFromContent(head);
    if (byContent == TraceFormat::Blf || byContent == TraceFormat::Pcapng || byContent == TraceFormat::Pcap
        || byContent == TraceFormat::Asc || byContent == TraceFormat::Candump)
        return start(byContent, false, blockBytes);
    if (looksUtf16(head)) {
        summary.error = QStringLiteral("%1 is UTF-16 text; trace files are read as UTF-8 or ASCII. Save it "
                                       "as UTF-8 and load it again.")
                            .arg(displayName.isEmpty() ? QStringLiteral("The file") : displayName);
        return false;
    }
    const TraceFormat byText = textFormat(*device, blockBytes);
    if (byText != TraceFormat::Unknown)
        return start(byText, false, blockBytes);
    // The content decided nothing: the extension names the reader, whose error then says what
    // it expected to find.
    const TraceFormat byName = traceFormatFromName(displayName);
    if (byName != TraceFormat::Unknown)
        return start(byName, true, blockBytes);
    summary.error = notRecognised(displayName);
    return false;
}

bool TraceFileReader::nextBlock(QList<TraceEntry> &frames)
{
    frames.clear();
    if (!source || done)
        return false;
    if (source->readBlock(frames))
        return true;
    frames.clear();
    done = true;
    finish();
    return false;
}

void TraceFileReader::finish()
{
    if (chosenByName) {
        if (summary.ok && summary.frameCount == 0) {
            // Nothing in it looked like that format: say what was expected, not "0 frames".
            const QString error = QStringLiteral("%1 holds no %2 frames.").arg(name, traceFormatInfo(chosen).name);
            summary = TraceLoadResult();
            summary.error = error;
        } else if (!summary.ok && !summary.error.isEmpty()) {
            summary.error = QStringLiteral("%1: %2").arg(name, summary.error);
        }
    }
    if (file && file->error() != QFileDevice::NoError) {
        const QString error = QStringLiteral("Cannot open %1: %2").arg(name, file->errorString());
        summary = TraceLoadResult();
        summary.error = error;
    }
}

qint64 TraceFileReader::bytesRead() const
{
    return device ? device->pos() : 0;
}

qint64 TraceFileReader::fileSize() const
{
    return device ? device->size() : 0;
}

namespace {

// Every block of an opened reader, collected.
TraceLoadResult readWhole(TraceFileReader &reader, bool opened)
{
    if (!opened)
        return reader.result();
    QList<TraceEntry> all;
    QList<TraceEntry> block;
    while (reader.nextBlock(block))
        all.append(block);
    TraceLoadResult result = reader.result();
    if (result.ok)
        result.frames = std::move(all);
    return result;
}

TraceLoadResult parseBytes(const QByteArray &bytes, const QString &displayName, qsizetype blockBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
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
    return readTraceFile(path, {});
}

TraceLoadResult readTraceFile(const QString &path, const TraceReadOptions &options)
{
    TraceFileReader reader;
    return readWhole(reader, reader.open(path, options.blockBytes));
}
