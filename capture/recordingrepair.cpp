/*
 * Rewrites an unclosed recording in place. A TraceFileReader reads it block by block, and a
 * TraceFileWriter of the same format writes each entry again into a QSaveFile on the same path.
 * The old file is replaced only when commit() succeeds, so every early return leaves it untouched.
 */
#include "recordingrepair.h"

#include "tracefilereader.h"
#include "tracefilewriter.h"

#include <QFileInfo>
#include <QSaveFile>

#include <memory>

bool finalizeRecording(const QString &path, QString *error, qint64 *frames)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    TraceFileReader reader;
    if (!reader.open(path))
        return fail(reader.result().error);
    const TraceFormat format = reader.format();
    if (!traceFormatInfo(format).writable)
        return fail(QStringLiteral("%1 is not a format recordings are written in")
                        .arg(traceFormatInfo(format).name));
    QSaveFile out(path);
    std::unique_ptr<TraceFileWriter> writer;
    qint64 written = 0;
    QList<TraceEntry> block;
    // The writer opens with the first frames: only then does every reader know the file's
    // time zero (candump and pcapng take it from their first frame).
    auto openWriter = [&] {
        TraceFileOptions options;
        options.startUs = reader.result().startUs;
        writer = TraceFileWriter::create(format, options);
        // Text mode is added only when the writer asks for it; NotOpen is the empty flag, so
        // otherwise the mode stays plain WriteOnly.
        const QIODevice::OpenMode mode = QIODevice::WriteOnly
            | (writer && writer->wantsTextMode() ? QIODevice::Text : QIODevice::NotOpen);
        return writer && out.open(mode) && writer->open(out);
    };
    while (reader.nextBlock(block)) {
        // Empty blocks are skipped so that the writer opens only once a real frame is at hand.
        if (block.isEmpty())
            continue;
        if (!writer && !openWriter())
            return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
        for (const TraceEntry &entry : std::as_const(block)) {
            if (!writer->write(entry))
                return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
        }
        written += block.size();
    }
    // nextBlock() returning false can mean either the end of the file or a read error, so the
    // reader's result decides.
    if (!reader.result().ok)
        return fail(reader.result().error);
    // A file with no whole frame still gets a writer here, so it is rewritten as an empty, closed
    // file.
    if (!writer && !openWriter())
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    // The reader lets go of the file before commit() replaces it.
    reader.close();
    // close() writes the format's ending; only after it succeeds does commit() swap the new file
    // in.
    if (!writer->close() || !out.commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    if (frames)
        *frames = written;
    return true;
}
