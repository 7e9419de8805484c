/*
 * Opens a trace file or device, works out its format and hands it to a per-format TraceSource that
 * yields frames block by block. Detection first tries the content signatures of the first 4096
 * bytes, then refuses UTF-16, then searches text markers in the first lines, and finally uses the
 * file name's extension. Callers open, call nextBlock until it returns false, and then read
 * summary, which finish rewrites for a format chosen by name or a file read error. Every open
 * begins with close, which resets all per-file state.
 */
#include "tracefilereader.h"

#include "tracesource.h"
#include "tracetext.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace tracetext;

namespace {

// Only the head of a file is searched for the markers that tell the text formats apart.
constexpr int kDetectionLines = 40;

// Text that is UTF-16: a byte-order mark, or ASCII with a NUL after (or before) every byte.
bool looksUtf16(QByteArrayView head)
{
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return true;
    // With fewer than 8 bytes only a byte-order mark can tell.
    if (head.size() < 8)
        return false;
    int evenNuls = 0;
    int oddNuls = 0;
    for (qsizetype i = 0; i < 8; ++i)
        (i % 2 ? oddNuls : evenNuls) += head[i] == '\0';
    // "A\0B\0C\0D\0" has NULs at indices 1, 3, 5 and 7, so oddNuls is 4.
    return evenNuls == 4 || oddNuls == 4;
}

QString notRecognised(const QString &displayName)
{
    const QString expected = QStringLiteral(
        "Expected our CSV, a PCAN .trc, a Vector ASC or BLF log, a candump log, pcapng or pcap.");
    return displayName.isEmpty()
        ? QStringLiteral("Not a trace file this build recognises. %1").arg(expected)
        : QStringLiteral("%1 is not a trace file this build recognises. %2")
              .arg(displayName, expected);
}

// The BLF and pcap sources take no block size. Unknown yields a null source, which start reports
// as a failure.
std::unique_ptr<TraceSource> makeSource(
    TraceFormat format, QIODevice &device, qsizetype blockBytes, TraceLoadResult &result)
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
    // Every return seeks back to start, so the chosen source reads from where detection began;
    // each pass uses a fresh LineReader.
    const qint64 start = device.pos();
    auto rewind = [&] { device.seek(start); };
    bool versionHeader = false;
    {
        LineReader lines(device, blockBytes);
        QByteArrayView line;
        // First pass, at most 40 lines: $FILEVERSION marks PCAN but is only acted on after the CSV
        // check, a CSV header ends the scan, and an ASC marker decides at once.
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
        // Second pass: only the first non-blank line may be the CSV header, and a CSV header wins
        // over a $FILEVERSION seen before.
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
        // Third pass: blank lines and ';' comment lines are skipped, and the first other line
        // decides. "1) 1234 0123 8" matches the pattern.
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

// On failure summary.error holds the reason.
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
    // The inner open starts with close(), which would reset file, so the QFile is held here and
    // put back afterwards.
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
    // No source is made for Unknown, and the error is then the generic not-recognised text without
    // a name.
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
    // peek leaves the position unmoved, so the source later reads from the same place the head
    // came from.
    const QByteArray head = device->peek(kHeadBytes);
    if (head.isEmpty()) {
        summary.error = displayName.isEmpty() ? QStringLiteral("The file is empty.")
                                              : QStringLiteral("%1 is empty.").arg(displayName);
        return false;
    }
    const TraceFormat byContent = traceFormatFromContent(head);
    // Any other content result, including Unknown, falls through to the checks below.
    if (byContent == TraceFormat::Blf || byContent == TraceFormat::Pcapng
        || byContent == TraceFormat::Pcap || byContent == TraceFormat::Asc
        || byContent == TraceFormat::Candump)
        return start(byContent, false, blockBytes);
    if (looksUtf16(head)) {
        summary.error
            = QStringLiteral("%1 is UTF-16 text; trace files are read as UTF-8 or ASCII. Save it "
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

// frames is always cleared. The first failed readBlock ends the file and runs finish once; later
// calls return false at once because of done.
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
    // Only a format picked by extension is rewritten: zero frames becomes an error naming the
    // expected format, and an existing error is prefixed with the name.
    if (chosenByName) {
        if (summary.ok && summary.frameCount == 0) {
            // Nothing in it looked like that format: say what was expected, not "0 frames".
            const QString error
                = QStringLiteral("%1 holds no %2 frames.").arg(name, traceFormatInfo(chosen).name);
            summary = TraceLoadResult();
            summary.error = error;
        } else if (!summary.ok && !summary.error.isEmpty()) {
            summary.error = QStringLiteral("%1: %2").arg(name, summary.error);
        }
    }
    // Only a path opened by this reader owns file, so a caller's device never reaches this; a read
    // error replaces any summary.
    if (file && file->error() != QFileDevice::NoError) {
        const QString error = QStringLiteral("Cannot open %1: %2").arg(name, file->errorString());
        summary = TraceLoadResult();
        summary.error = error;
    }
}

qint64 TraceFileReader::bytesRead() const
{
    // The device position, set against fileSize for progress.
    return device ? device->pos() : 0;
}

qint64 TraceFileReader::fileSize() const
{
    return device ? device->size() : 0;
}
