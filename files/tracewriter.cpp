/*
 * Saves trace entries through a format-specific writer. writeTraceFile picks the writer for the
 * format and opens a QSaveFile, or one made by options.makeFile. The writer then emits its output
 * and entries, and the file is committed only when every step succeeded; any failure or cancel
 * discards the partial file. The CSV writer turns each entry into one comma-separated line and
 * asks for text mode. The onBlock callback runs every 16384 entries and once more at the end, and
 * returning false cancels the save.
 */
#include "tracewriter.h"


namespace {


// The order of the tests decides the word: an error frame is "ERR" even with rtr or fd set, and a
// remote request is "RTR" before FD is looked at.
const char *typeWord(const TraceEntry &entry)
{
    if (entry.error)
        return "ERR";
    if (entry.rtr)
        return "RTR";
    if (entry.fd)
        return entry.brs ? "FD+BRS" : "FD";
    return "2.0";
}

void appendLine(QByteArray &out, const TraceEntry &entry, const TraceNameLookup &names)
{
    appendTraceTime(out, entry.time);
    out.append(',');
    // A host time of zero leaves its field empty, so two commas follow each other.
    if (entry.hostTime != 0)
        appendTraceTime(out, entry.hostTime);
    out.append(entry.isTx ? ",Tx," : ",Rx,");
    appendTraceId(out, entry.id, entry.extended);
    out.append(',');
    // Without a lookup the name field stays empty; a name is written as UTF-8 bytes.
    if (names)
        out.append(names(entry.id, entry.extended).toUtf8());
    out.append(',');
    out.append(typeWord(entry));
    out.append(',');
    out.append(QByteArray::number(entry.length));
    out.append(',');
    appendTraceData(out, entry);
    out.append('\n');
}

} // namespace

TraceSaveResult writeCsvTrace(const QString &path, const std::deque<TraceEntry> &entries,
                              const TraceNameLookup &names)
{
    // The lookup goes into the write options; writeTraceFile moves it to the file options only
    // when those have no names of their own.
    TraceWriteOptions options;
    options.names = names;
    return writeCsvTrace(path, entries, options);
}

TraceSaveResult writeCsvTrace(const QString &path, const std::deque<TraceEntry> &entries,
                              const TraceWriteOptions &options)
{
    return writeTraceFile(path, TraceFormat::Csv, entries, options);
}

namespace {

class CsvTraceWriter : public TraceFileWriter
{
public:
    using TraceFileWriter::TraceFileWriter;
    bool wantsTextMode() const override { return true; }

protected:
    void header(QByteArray &out) override
    {
        out.append(kTraceCsvHeader);
        out.append('\n');
    }
    // Every entry is accepted here, so a CSV save reports no skipped frames.
    bool append(const TraceEntry &entry, QByteArray &out) override
    {
        appendLine(out, entry, options.names);
        return true;
    }
};

// Progress is reported about this often.
constexpr qint64 kFramesPerProgress = 16384;

} // namespace

std::unique_ptr<TraceFileWriter> makeCsvTraceWriter(const TraceFileOptions &options)
{
    return std::make_unique<CsvTraceWriter>(options);
}

TraceSaveResult writeTraceFile(const QString &path, TraceFormat format, const std::deque<TraceEntry> &entries,
                               const TraceWriteOptions &options)
{
    TraceSaveResult result;
    TraceFileOptions fileOptions = options.file;
    if (!fileOptions.names)
        fileOptions.names = options.names;
    const std::unique_ptr<TraceFileWriter> writer = TraceFileWriter::create(format, fileOptions);
    if (!writer) {
        result.status = TraceSaveResult::OpenFailed;
        result.systemError = QStringLiteral("This build cannot write %1 files.").arg(traceFormatInfo(format).name);
        return result;
    }
    const std::unique_ptr<QSaveFile> made =
        options.makeFile ? options.makeFile(path) : std::make_unique<QSaveFile>(path);
    QSaveFile &file = *made;
    // Text mode turns "\n" into the platform's line end.
    const QIODevice::OpenMode mode =
        writer->wantsTextMode() ? QIODevice::WriteOnly | QIODevice::Text : QIODevice::WriteOnly;
    if (!file.open(mode)) {
        result.status = TraceSaveResult::OpenFailed;
        result.systemError = file.errorString();
        return result;
    }
    // Each failure after opening discards the partial file through cancelWriting; a cancel carries
    // no system error text.
    auto fail = [&](TraceSaveResult::Status status) {
        result.status = status;
        result.systemError = status == TraceSaveResult::Cancelled ? QString() : file.errorString();
        file.cancelWriting();
        return result;
    };

    if (!writer->open(file))
        return fail(TraceSaveResult::WriteFailed);
    qint64 frames = 0;
    for (const TraceEntry &entry : entries) {
        if (!writer->write(entry))
            return fail(TraceSaveResult::WriteFailed);
        // With 16384 entries per report, the callback runs at 16384, 32768 and so on.
        if (++frames % kFramesPerProgress == 0 && options.onBlock && !options.onBlock(frames))
            return fail(TraceSaveResult::Cancelled);
    }
    // QSaveFile::commit() (Qt 6.4) misses a final buffer flush that fails part-way (a full
    // disk) and would put the truncated file in place: flush first and check.
    if (!writer->close() || !file.flush())
        return fail(TraceSaveResult::WriteFailed);
    // This last call reports the full count, also when it is not a multiple of 16384, and can
    // still cancel before the commit.
    if (options.onBlock && !options.onBlock(frames))
        return fail(TraceSaveResult::Cancelled);
    if (!file.commit()) {
        result.status = TraceSaveResult::WriteFailed;
        result.systemError = file.errorString();
        return result;
    }
    result.status = TraceSaveResult::Saved;
    result.framesSkipped = writer->skipped();
    // The writer counts the entries it skipped; every other entry counts as written.
    result.framesWritten = qint64(entries.size()) - result.framesSkipped;
    return result;
}
