/*
 * Writes captured frames to trace files on a writer thread of its own. record() turns frames into
 * entries under queueLock and appends them to a bounded queue, counting what does not fit as
 * dropped; run() swaps the queue out, writes each batch, adds a note for each gap and checkpoints
 * and syncs the file at intervals. Parts are split by size or age and, with a ring, the oldest
 * files are removed. When a trigger is set, it decides which frames are queued and ends the
 * recording once its post-trigger time is over. Status fields live under statusLock, the queue and
 * trigger under queueLock.
 */
#include "diskrecorder.h"

#include "traceentryfrommessage.h"
#include "tracefilewriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Microseconds since the epoch, but with only millisecond resolution; the clock used when none is
// given.
qint64 systemWallClockUs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// The opener used when none is given: null when the name exists already or the file cannot be
// created, which openPart reports as "Cannot create".
std::unique_ptr<QIODevice> openFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    // A part is never written over: a name taken already is an error, not a loss.
    if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly))
        return nullptr;
    return file;
}

// A device may fail without setting an error string, so the messages always get some text.
QString deviceError(const QIODevice &device)
{
    const QString text = device.errorString();
    return text.isEmpty() ? QStringLiteral("write failed") : text;
}

} // namespace

// One output file in progress. holdsFrames stays false until its first entry is written, whose
// time becomes firstTime, the reference for the age split.
struct DiskRecorder::Part
{
    int number = 0;
    QString path;
    std::unique_ptr<QIODevice> device;
    std::unique_ptr<TraceFileWriter> writer;
    quint64 firstTime = 0;
    bool holdsFrames = false;
};

// A null clock or opener falls back to the system ones; a queue limit of 0 is raised to 1.
DiskRecorder::DiskRecorder(WallClockUs clock, DeviceOpener opener, std::size_t queueFrames)
    : clock(clock ? std::move(clock) : WallClockUs(systemWallClockUs)),
      opener(opener ? std::move(opener) : DeviceOpener(openFile)),
      queueLimit(std::max<std::size_t>(queueFrames, 1))
{
}

DiskRecorder::~DiskRecorder()
{
    stop();
}

// The part number is padded to three digits, so part 7 of base name "run" gives "run_<local start
// time>_part007.<suffix>", the suffix being the format's first one.
QString DiskRecorder::partFileName(const QString &baseName, qint64 startUs, int part,
                                   TraceFormat format)
{
    const QString when = QDateTime::fromMSecsSinceEpoch(startUs / 1000)
                             .toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    return QStringLiteral("%1_%2_part%3.%4")
        .arg(baseName, when)
        .arg(part, 3, 10, QLatin1Char('0'))
        .arg(traceFormatInfo(format).suffixes.value(0));
}

// Stops any recording in progress first, so a refused start also leaves the recorder stopped. On
// refusal *error, when given, holds the reason.
bool DiskRecorder::start(const RecordingSettings &wanted, QString *error)
{
    stop();
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (wanted.format == TraceFormat::Unknown || !traceFormatInfo(wanted.format).writable)
        return refuse(QStringLiteral("This format cannot be written"));
    if (wanted.baseName.isEmpty() || wanted.baseName.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("The file name \"%1\" cannot be used").arg(wanted.baseName));
    if (!QFileInfo(wanted.folder).isDir())
        return refuse(QStringLiteral("The folder %1 does not exist").arg(wanted.folder));
    if (wanted.splitBytes < 0 || wanted.splitSeconds < 0 || wanted.ringFiles < 0)
        return refuse(QStringLiteral("The split settings cannot be negative"));

    // Set before openPart, which reads the folder, base name and format from it.
    settings = wanted;
    baseUs = clock();
    partPaths.clear();
    {
        std::lock_guard<std::mutex> locker(statusLock);
        current = RecordingStatus {};
        current.startUs = baseUs;
        closedParts.clear();
    }
    // An armed recording creates its first part when the start frame comes.
    QString why;
    // Without a start trigger, part 1 is opened here, so a bad file shows as a refused start and
    // not as a failure on the writer thread.
    if (!settings.trigger.start.enabled && !openPart(1, &why))
        return refuse(why);
    lastCheckpointUs = baseUs;
    {
        std::lock_guard<std::mutex> locker(queueLock);
        queue.clear();
        // Capped so that a large queue limit does not allocate its whole size up front.
        queue.reserve(std::min<std::size_t>(queueLimit, 4096));
        dropped = 0;
        gapFrames = 0;
        stopping = false;
        accepting = true;
        trigger = RecordingTrigger(settings.trigger);
        triggered = settings.trigger.isSet();
    }
    {
        std::lock_guard<std::mutex> locker(statusLock);
        current.running = true;
    }
    // Started last, once every field it reads has been reset.
    writer = std::thread([this] { run(); });
    return true;
}

void DiskRecorder::setPreTriggerFrames(PreTriggerFrames source)
{
    std::lock_guard<std::mutex> locker(queueLock);
    preTriggerFrames = std::move(source);
}

// With a trigger, the batch is fed frame by frame and the frames after the one that ends the
// recording are ignored.
void DiskRecorder::record(const QList<CanMessage> &frames, bool sent)
{
    std::lock_guard<std::mutex> locker(queueLock);
    if (!accepting)
        return;
    if (!triggered) {
        for (const CanMessage &msg : frames)
            enqueueLocked(msg, sent);
    } else {
        for (qsizetype i = 0; i < frames.size(); ++i) {
            if (!feedTriggerLocked(frames.constData(), i, sent))
                break;
        }
    }
    queueReady.notify_one();
}

void DiskRecorder::record(const CanMessage &frame, bool sent)
{
    std::lock_guard<std::mutex> locker(queueLock);
    if (!accepting)
        return;
    if (!triggered)
        enqueueLocked(frame, sent);
    else
        feedTriggerLocked(&frame, 0, sent);
    queueReady.notify_one();
}

// Returns false once the trigger is done. When the start condition fires, baseUs moves back to the
// earliest pre-trigger time, so part 1, opened later on the writer thread, is named and timed from
// there, and every later entry is relative to it.
bool DiskRecorder::feedTriggerLocked(const CanMessage *frames, qsizetype index, bool sent)
{
    const CanMessage &msg = frames[index];
    const RecordingTrigger::Step step = trigger.feed(msg);
    if (trigger.state() == RecordingTrigger::State::Done) {
        // The post-trigger time is over: what is queued is written, then the part closes.
        accepting = false;
        stopping = true;
        return false;
    }
    if (step.started && settings.trigger.start.enabled) {
        const quint64 fromUs = trigger.preTriggerFromUs();
        // The file's time zero: the earliest a pre-trigger frame may be.
        baseUs = qint64(fromUs);
        {
            std::lock_guard<std::mutex> locker(statusLock);
            current.startUs = baseUs;
        }
        // Oldest first: the trace's frames before this call, then this call's before the
        // start frame (the trace takes them only after the recorder).
        if (preTriggerFrames) {
            for (const CanMessage &earlier : preTriggerFrames(fromUs))
                enqueueLocked(earlier, !earlier.isRx());
        }
        for (qsizetype i = 0; i < index; ++i) {
            // Earlier frames of this batch before the pre-trigger window are left out.
            if (frames[i].timestampUs() >= fromUs)
                enqueueLocked(frames[i], sent);
        }
    }
    if (step.write)
        enqueueLocked(msg, sent);
    return true;
}

// Entry times are relative to baseUs, clamped at zero. A full queue drops the frame; only the
// first drop of a gap sets gapTime, so with base 1,000,000 and a first dropped stamp of 1,250,000
// the gap note lands at 250,000 however many follow.
void DiskRecorder::enqueueLocked(const CanMessage &msg, bool sent)
{
    const quint64 base = quint64(std::max<qint64>(baseUs, 0));
    if (queue.size() < queueLimit) {
        queue.push_back(traceEntryFromMessage(msg, sent, base));
        return;
    }
    ++dropped;
    if (gapFrames++ == 0)
        gapTime = msg.timestampUs() > base ? msg.timestampUs() - base : 0;
}

QByteArray DiskRecorder::droppedNote(quint64 count)
{
    return QByteArray::number(count) + " frames dropped: the disk did not keep up";
}

// Joins only when a writer thread exists, so a call before any start, or a second one, only sets
// the flags.
void DiskRecorder::stop()
{
    {
        std::lock_guard<std::mutex> locker(queueLock);
        accepting = false;
        stopping = true;
    }
    queueReady.notify_one();
    if (writer.joinable())
        writer.join();
}

bool DiskRecorder::isRunning() const
{
    std::lock_guard<std::mutex> locker(statusLock);
    return current.running;
}

// The two locks are taken in turn, never nested here; elsewhere statusLock is taken while
// queueLock is held.
RecordingStatus DiskRecorder::status() const
{
    RecordingStatus copy;
    {
        std::lock_guard<std::mutex> locker(statusLock);
        copy = current;
    }
    std::lock_guard<std::mutex> locker(queueLock);
    copy.dropped = dropped;
    copy.waitingForTrigger
        = copy.running && triggered && trigger.state() == RecordingTrigger::State::Waiting;
    return copy;
}

QStringList DiskRecorder::takeClosedParts()
{
    std::lock_guard<std::mutex> locker(statusLock);
    return std::exchange(closedParts, {});
}

// The wait times out every 100 ms, so checkpoints and the trigger's expiry still run on a quiet
// bus. The last pass still writes what was queued before the stop.
void DiskRecorder::run()
{
    std::vector<TraceEntry> batch;
    batch.reserve(4096);
    bool ok = true;
    while (ok) {
        bool last = false;
        quint64 gap = 0;
        quint64 gapStart = 0;
        {
            std::unique_lock<std::mutex> locker(queueLock);
            queueReady.wait_for(locker, std::chrono::milliseconds(100),
                                [this] { return stopping || !queue.empty(); });
            // Swapped, not copied: the queue's memory stays bounded by its limit.
            batch.swap(queue);
            queue.clear();
            // The gap counters are taken with the batch they follow, and reset so the next gap
            // gets its own note.
            gap = std::exchange(gapFrames, 0);
            gapStart = gapTime;
            // A quiet bus ends the post-trigger time too.
            if (triggered && trigger.expired(quint64(clock()))) {
                accepting = false;
                stopping = true;
            }
            last = stopping;
        }
        ok = writeBatch(batch);
        if (ok && gap > 0)
            ok = writeGap(gap, batch.empty() ? gapStart : std::max(gapStart, batch.back().time));
        batch.clear();
        // Only while a part is open: an armed recording that saw no frame has nothing to
        // checkpoint.
        if (ok && part && clock() - lastCheckpointUs >= kCheckpointUs) {
            lastCheckpointUs = clock();
            ok = part->writer->checkpoint();
            if (ok) {
                if (auto *file = qobject_cast<QFileDevice *>(part->device.get())) {
                    // Through the operating system to the disk: a power loss loses at most
                    // the time since the last checkpoint.
                    ok = file->flush();
#ifdef Q_OS_UNIX
                    // Only on Unix; elsewhere the flush alone must do.
                    ok = ok && ::fsync(file->handle()) == 0;
#endif
                }
            }
            if (!ok)
                fail(QStringLiteral("Cannot write %1: %2")
                         .arg(part->path, deviceError(*part->device)));
        }
        if (last)
            break;
    }
    // The part is closed on every exit, failure included, and running is cleared only afterwards,
    // so isRunning() turns false once the file is closed.
    if (part)
        closePart();
    std::lock_guard<std::mutex> locker(statusLock);
    current.running = false;
}

// Opens part 1 on the first entry of an armed recording and counts the checkpoint interval from
// then.
bool DiskRecorder::writeBatch(const std::vector<TraceEntry> &batch)
{
    if (!part && !batch.empty()) {
        // The first frame of an armed recording.
        QString why;
        if (!openPart(1, &why)) {
            fail(why);
            return false;
        }
        lastCheckpointUs = clock();
    }
    for (const TraceEntry &entry : batch) {
        // A part that is full, or old enough, is closed before this frame: none is lost or
        // written twice at a split.
        const bool full = settings.splitBytes > 0 && part->writer->size() >= settings.splitBytes;
        // The time check before the subtraction keeps an entry older than the part's first from
        // wrapping around. With splitSeconds 60 and firstTime 5,000,000, an entry at 65,000,000
        // starts the next part.
        const bool old = settings.splitSeconds > 0 && part->holdsFrames
                         && entry.time >= part->firstTime
                         && entry.time - part->firstTime >= quint64(settings.splitSeconds) * 1'000'000;
        // A part that holds no frame is never split, so each part gets at least one entry even
        // when one entry alone passes the size limit.
        if (part->holdsFrames && (full || old)) {
            const int next = part->number + 1;
            QString why;
            if (!closePart() || !openPart(next, &why)) {
                fail(why.isEmpty() ? QStringLiteral("Cannot finish the part before part %1").arg(next)
                                   : why);
                return false;
            }
        }
        if (!part->holdsFrames) {
            part->holdsFrames = true;
            part->firstTime = entry.time;
        }
        if (!part->writer->write(entry)) {
            fail(QStringLiteral("Cannot write %1: %2").arg(part->path, deviceError(*part->device)));
            return false;
        }
    }
    // Counted only when the whole batch was written.
    std::lock_guard<std::mutex> locker(statusLock);
    current.frames += batch.size();
    if (part)
        current.fileBytes = part->writer->size();
    return true;
}

bool DiskRecorder::writeGap(quint64 count, quint64 time)
{
    // With no part open the note has nowhere to go and is skipped without error.
    if (!part || part->writer->writeNote(time, droppedNote(count)))
        return true;
    fail(QStringLiteral("Cannot write %1: %2").arg(part->path, deviceError(*part->device)));
    return false;
}

// Every part is named from the same baseUs and differs only in its number. The current part is
// replaced only on success; a failure leaves part as it was.
bool DiskRecorder::openPart(int number, QString *error)
{
    const QString path = QDir(settings.folder)
                             .filePath(partFileName(settings.baseName, baseUs, number,
                                                    settings.format));
    auto next = std::make_unique<Part>();
    next->number = number;
    next->path = path;
    next->device = opener(path);
    if (!next->device) {
        if (error)
            *error = QStringLiteral("Cannot create %1").arg(path);
        return false;
    }
    TraceFileOptions options;
    options.startUs = quint64(baseUs);
    next->writer = TraceFileWriter::create(settings.format, options);
    if (!next->writer || !next->writer->open(*next->device)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, deviceError(*next->device));
        return false;
    }
    part = std::move(next);
    partPaths.append(path);
    // The oldest parts go once the ring holds more than it may.
    while (settings.ringFiles > 0 && partPaths.size() > settings.ringFiles)
        QFile::remove(partPaths.takeFirst());
    std::lock_guard<std::mutex> locker(statusLock);
    current.filePath = path;
    current.part = number;
    current.fileBytes = part->writer->size();
    return true;
}

// part is null afterwards even when closing failed, and the path is listed as closed either way.
bool DiskRecorder::closePart()
{
    std::unique_ptr<Part> closing = std::move(part);
    const bool ok = closing->writer->close();
    if (auto *file = qobject_cast<QFileDevice *>(closing->device.get()))
        file->close();
    std::lock_guard<std::mutex> locker(statusLock);
    closedParts.append(closing->path);
    return ok;
}

// The queued frames are discarded; the writer thread ends after its current pass, and the reason
// stays in the status.
void DiskRecorder::fail(const QString &reason)
{
    {
        std::lock_guard<std::mutex> locker(queueLock);
        accepting = false;
        stopping = true;
        queue.clear();
    }
    std::lock_guard<std::mutex> locker(statusLock);
    current.error = reason;
}
