#include "tracewriter.h"


namespace {

// Lines are gathered and handed to the file in blocks of about this size.
constexpr qsizetype kWriteBlockBytes = 1 << 20;
// The longest line: two times, direction, identifier, type, length and 64 data bytes, plus a name.
constexpr qsizetype kLineReserveBytes = 320;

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
    if (entry.hostTime != 0)
        appendTraceTime(out, entry.hostTime);
    out.append(entry.isTx ? ",Tx," : ",Rx,");
    appendTraceId(out, entry.id, entry.extended);
    out.append(',');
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
    TraceWriteOptions options;
    options.names = names;
    return writeCsvTrace(path, entries, options);
}

TraceSaveResult writeCsvTrace(const QString &path, const std::deque<TraceEntry> &entries,
                              const TraceWriteOptions &options)
{
    TraceSaveResult result;
    const std::unique_ptr<QSaveFile> made =
        options.makeFile ? options.makeFile(path) : std::make_unique<QSaveFile>(path);
    QSaveFile &file = *made;
    // Text mode turns "\n" into the platform's line end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        result.status = TraceSaveResult::OpenFailed;
        result.systemError = file.errorString();
        return result;
    }
    auto fail = [&](TraceSaveResult::Status status) {
        result.status = status;
        result.systemError = status == TraceSaveResult::Cancelled ? QString() : file.errorString();
        file.cancelWriting();
        return result;
    };

    QByteArray block;
    block.reserve(kWriteBlockBytes + kLineReserveBytes);
    block.append(kTraceCsvHeader);
    block.append('\n');
    qint64 lines = 0;
    for (const TraceEntry &entry : entries) {
        appendLine(block, entry, options.names);
        ++lines;
        if (block.size() >= kWriteBlockBytes) {
            if (file.write(block) != block.size())
                return fail(TraceSaveResult::WriteFailed);
            block.resize(0); // keeps the capacity for the next block
            if (options.onBlock && !options.onBlock(lines))
                return fail(TraceSaveResult::Cancelled);
        }
    }
    // QSaveFile::commit() (Qt 6.4) misses a final buffer flush that fails part-way (a full
    // disk) and would put the truncated file in place: flush first and check.
    if (file.write(block) != block.size() || !file.flush())
        return fail(TraceSaveResult::WriteFailed);
    if (options.onBlock && !options.onBlock(lines))
        return fail(TraceSaveResult::Cancelled);
    if (!file.commit()) {
        result.status = TraceSaveResult::WriteFailed;
        result.systemError = file.errorString();
        return result;
    }
    result.status = TraceSaveResult::Saved;
    result.framesWritten = qint64(entries.size());
    return result;
}
