/*
 * Saves a TraceStore to a file and loads a file into a new store, each behind a FileProgress
 * dialog, and returns an Outcome with title, text and flags for the caller to show. save looks up
 * message names on the calling thread, then runs writeTraceFile inside progress.run with callbacks
 * for progress and cancelling. load runs TraceFileReader inside progress.run and posts each block
 * it reads to be appended to the returned store on the GUI thread. busy is set around each run so
 * a call made meanwhile returns at once; an Outcome with empty text means there is nothing to
 * report.
 */
#include "tracefilecontroller.h"

#include "fileprogress.h"
#include "tracefilereader.h"
#include "tracewriter.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

namespace {

quint32 nameKey(quint32 id, bool extended)
{
    // The top bit marks extended frames, so standard 0x100 and extended 0x100 get different keys
    // (0x100 and 0x80000100); extended identifiers use 29 bits, leaving that bit free.
    return id | (extended ? 0x80000000u : 0u);
}

// The names of the entries' identifiers, keyed by nameKey; looked up once per identifier.
QHash<quint32, QString> messageNames(const std::deque<TraceEntry> &entries,
                                     const TraceFileController::NameLookup &lookup)
{
    QHash<quint32, QString> names;
    // Without a lookup the map stays empty and the file is written without names.
    if (!lookup)
        return names;
    QSet<quint32> seen;
    for (const TraceEntry &e : entries) {
        const quint32 key = nameKey(e.id, e.extended);
        // seen also holds identifiers whose name was empty, so none is looked up twice.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        const QString name = lookup(e.id, e.extended);
        if (!name.isEmpty())
            names.insert(key, name);
    }
    return names;
}

} // namespace

TraceFileController::TraceFileController(QWidget *parent)
    : dialogParent(parent), progressDelayMs(FileProgress::kShowAfterMs)
{
}

QString TraceFileController::saveFileFilter()
{
    return traceSaveFilter();
}

QString TraceFileController::openFileFilter()
{
    return traceOpenFilter();
}

TraceFileController::Outcome TraceFileController::save(const QString &path, const TraceStore &store,
                                                       const NameLookup &lookup, TraceFormat format,
                                                       quint64 startUs)
{
    Outcome outcome;
    outcome.title = tr("Save Trace");
    // An empty store gives a text but neither ok nor warning.
    if (store.isEmpty()) {
        outcome.text = tr("Trace is empty.");
        return outcome;
    }
    // While another save or load runs, only the title is set and the text stays empty.
    if (busy)
        return outcome;
    // A recording goes on while the file is written, so the writer gets a copy; otherwise
    // nothing changes the store until the save is over.
    std::deque<TraceEntry> snapshot;
    if (store.isRecording())
        snapshot = store.entries();
    // Without a recording the store's own entries are used, so no copy is made.
    const std::deque<TraceEntry> &entries = store.isRecording() ? snapshot : store.entries();
    TraceWriteOptions options;
    // The database belongs to the GUI thread: the names are looked up here, once per identifier.
    const QHash<quint32, QString> names = messageNames(entries, lookup);
    if (!names.isEmpty()) {
        // The lambda refers to names by reference; writeTraceFile has returned before names goes
        // out of scope.
        options.names = [&names](quint32 id, bool extended) {
            return names.value(nameKey(id, extended));
        };
    }
    options.makeFile = saveFileFactory;
    options.file.startUs = startUs;

    FileProgress progress(dialogParent, tr("Save Trace"),
                          tr("Writing %1...").arg(QFileInfo(path).fileName()));
    progress.setShowAfterMs(progressDelayMs);
    const qint64 total = qint64(entries.size());
    // Returning false once cancel is pressed is how the dialog's cancel reaches the writer.
    options.onBlock = [&progress, total](qint64 written) {
        progress.setProgress(written, total);
        return !progress.isCancelled();
    };
    TraceSaveResult saved;
    busy = true;
    // Runs on the save thread.
    progress.run([&] { saved = writeTraceFile(path, format, entries, options); });
    busy = false;

    // A cancelled save reports nothing.
    if (saved.status == TraceSaveResult::Cancelled)
        return outcome;
    if (saved.status == TraceSaveResult::OpenFailed) {
        outcome.warning = true;
        outcome.text = tr("Cannot open file:\n%1").arg(path);
        return outcome;
    }
    if (saved.status == TraceSaveResult::WriteFailed) {
        // The text went to a temporary file first, so whatever was at path before is untouched.
        outcome.warning = true;
        outcome.text = tr("Cannot write file:\n%1\n\n%2\n\nNothing was saved; an earlier file of this "
                          "name is unchanged.")
                           .arg(path, saved.systemError);
        return outcome;
    }
    QString note;
    if (saved.framesSkipped > 0)
        note += tr("\n\n%1 CAN FD frame(s) were left out: this format holds classic frames only.")
                    .arg(saved.framesSkipped);
    // A store at its limit is taken to have dropped older frames, and the note says so.
    if (qint64(entries.size()) >= TraceStore::kStoreLimit)
        note += tr("\n\nThe capture reached the %1-frame limit, so this is the most recent %1 frames — "
                  "earlier ones were dropped as it ran.")
                   .arg(TraceStore::kStoreLimit);
    outcome.ok = true;
    // The frame count fills %1, path and note fill %2 and %3.
    outcome.text = tr("Saved %1 frames to:\n%2%3").arg(saved.framesWritten).arg(path, note);
    return outcome;
}

TraceFileController::Loaded TraceFileController::load(const QString &path, bool displayFilterOn)
{
    Loaded loaded;
    Outcome &outcome = loaded.outcome;
    outcome.title = tr("Load Trace");
    if (busy)
        return loaded;
    // The file is read on a worker thread and handed over a block at a time into a store of its
    // own, filled here on the GUI thread.
    TraceStore &incoming = loaded.store;
    TraceLoadResult result;
    bool stopped = false;
    FileProgress progress(dialogParent, tr("Load Trace"),
                          tr("Reading %1...").arg(QFileInfo(path).fileName()));
    progress.setShowAfterMs(progressDelayMs);
    busy = true;
    // Runs on the load thread.
    progress.run([&] {
        TraceFileReader reader;
        // Each block read into frames is moved into the posted lambda, so the reader starts the
        // next block with a fresh list.
        QList<TraceEntry> frames;
        if (reader.open(path)) {
            const qint64 fileBytes = reader.fileSize();
            while (reader.nextBlock(frames)) {
                progress.setProgress(reader.bytesRead(), fileBytes);
                if (progress.isCancelled()
                    || (!frames.isEmpty()
                        && !progress.post([&incoming, block = std::move(frames)] { incoming.appendLoaded(block); }))) {
                    stopped = true;
                    break;
                }
            }
        }
        // The result is taken even after a stop or a failed open, so a failed open still carries
        // its error.
        result = reader.result();
    });
    busy = false;
    // A stopped or cancelled load returns an empty store and an empty text.
    if (stopped || progress.isCancelled()) {
        incoming.clear();
        return loaded;
    }
    if (!result.ok) {
        incoming.clear();
        outcome.warning = true;
        outcome.text = result.error;
        return loaded;
    }

    loaded.fileFrames = result.frameCount;
    loaded.startUs = result.startUs;
    loaded.fileName = QFileInfo(path).fileName();
    QStringList notes;
    if (result.nonFrameLines >= 1)
        notes << tr("%1 line(s) were not frames and were left out: %2.")
                     .arg(result.nonFrameLines)
                     .arg(result.nonFrameKinds.join(QStringLiteral(", ")));
    if (result.unreadableLines > 0)
        notes << tr("%1 line(s) could not be read. The first was:\n  %2")
                     .arg(result.unreadableLines)
                     .arg(result.firstUnreadable);
    // Fewer frames in the store than in the file means the oldest were dropped: a file of 150
    // frames kept as 100 reports 50 left out.
    if (incoming.size() < loaded.fileFrames)
        notes << tr("The file holds %1 frames, more than the %2-frame store, so the most recent %2 "
                    "are kept and the oldest %3 were left out.")
                     .arg(loaded.fileFrames)
                     .arg(TraceStore::kStoreLimit)
                     .arg(loaded.fileFrames - incoming.size());
    notes << result.notes;
    // The note counts every frame read, hidden or not.
    if (displayFilterOn)
        notes << tr("A display filter is on, so most of these rows are hidden. All %1 frames were read — "
                    "use View > Show All Frames to see them.")
                     .arg(incoming.size());

    outcome.ok = true;
    // %4 is empty without notes, otherwise the notes separated by blank lines.
    outcome.text = tr("Read %1 frames from %2 as %3.%4")
                       .arg(incoming.size())
                       .arg(loaded.fileName, result.format,
                            notes.isEmpty() ? QString()
                                            : QStringLiteral("\n\n") + notes.join(QStringLiteral("\n\n")));
    return loaded;
}
