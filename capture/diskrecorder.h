#pragma once

#include "canmessage.h"
#include "recordingtrigger.h"
#include "traceentry.h"
#include "traceformat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QIODevice;

// Where and how a recording to disk goes.
struct RecordingSettings
{
    QString folder;
    QString baseName;
    TraceFormat format = TraceFormat::Blf;
    // A new part begins once the part holds this many bytes (0: no split by size)...
    qint64 splitBytes = qint64(1) << 30;
    // ...or once its first frame is this many seconds old (0: no split by duration).
    qint64 splitSeconds = 0;
    // Only the newest parts are kept, the oldest deleted (0: every part is kept).
    int ringFiles = 0;
    // When the recording starts and stops by itself; none set: it records from start() on.
    RecordingTriggerSettings trigger;
};

// What the recording is doing, for the status bar.
struct RecordingStatus
{
    bool running = false;
    // Armed: nothing is written until the start frame comes.
    bool waitingForTrigger = false;
    QString filePath; // the part being written; empty while waiting for the trigger
    int part = 0;
    qint64 fileBytes = 0;
    quint64 frames = 0; // written to disk
    quint64 dropped = 0; // lost because the disk did not keep up
    qint64 startUs = 0; // wall clock
    QString error; // why the recording stopped by itself; empty when it did not
};

// Records every frame it is given straight to disk, split into parts, independent of the
// in-memory trace. record() may be called from any thread and never waits for the disk: frames
// go into a bounded queue, and a writer thread of the recorder's own writes them. When the
// queue is full, frames are dropped and counted, never silently: the status has the count, and
// the file, where its format can hold a note, says how many at the place of the gap. What is
// written reaches the file at least every kCheckpointUs as whole records a reader accepts, so a
// killed process loses at most that much. A write error (disk full, folder removed) stops the
// recording with the reason in status().error; the part written so far stays a valid file.
// With a trigger (settings.trigger), frames go through a RecordingTrigger first.
class DiskRecorder
{
public:
    // Wall-clock microseconds since the epoch.
    using WallClockUs = std::function<qint64()>;
    // Opens a part for writing; null when it cannot be created.
    using DeviceOpener = std::function<std::unique_ptr<QIODevice>(const QString &path)>;
    // The frames recorded before the current record() call (from the in-memory trace) whose
    // time is fromUs or later, oldest first, sent ones marked not received. Called by record()
    // on its thread, with the recorder locked: it must not call the recorder.
    using PreTriggerFrames = std::function<QList<CanMessage>(quint64 fromUs)>;

    static constexpr std::size_t kQueueFrames = std::size_t(1) << 18;
    // Written into the file where frames were dropped, with their number (see
    // TraceFileWriter::writeNote for the formats that hold it).
    static QByteArray droppedNote(quint64 count);
    static constexpr qint64 kCheckpointUs = 500'000;

    // queueFrames: how many frames may wait for the disk before frames are dropped.
    explicit DiskRecorder(WallClockUs clock = {}, DeviceOpener opener = {},
                          std::size_t queueFrames = kQueueFrames);
    ~DiskRecorder();
    DiskRecorder(const DiskRecorder &) = delete;
    DiskRecorder &operator=(const DiskRecorder &) = delete;

    // Creates the first part and starts the writer; false with the reason when the part
    // cannot be created or the settings cannot work. With a start trigger, the first part is
    // created when the start frame comes, its time zero the earliest pre-trigger time.
    bool start(const RecordingSettings &settings, QString *error);
    // Where the pre-trigger frames come from; none: a triggered recording begins at its frame.
    void setPreTriggerFrames(PreTriggerFrames source);
    // Frames received (sent false) or sent by this program (sent true).
    void record(const QList<CanMessage> &frames, bool sent);
    void record(const CanMessage &frame, bool sent);
    // Writes what is queued, closes the part and joins the writer.
    void stop();
    bool isRunning() const;
    RecordingStatus status() const;
    // Parts closed since the last call, oldest first.
    QStringList takeClosedParts();

    // "<base>_2026-12-16_14-03-22_part003.blf": the recording's local start time and the part.
    static QString partFileName(const QString &baseName, qint64 startUs, int part,
                                TraceFormat format);

private:
    struct Part;
    void run();
    // Under queueLock: the frame into the queue, or counted as dropped when it is full.
    void enqueueLocked(const CanMessage &msg, bool sent);
    // record()'s thread, under queueLock: frame `index` of the call through the trigger; false
    // once the recording is over.
    bool feedTriggerLocked(const CanMessage *frames, qsizetype index, bool sent);
    // Writer thread: the part the next frame goes to, opened or split as needed.
    bool openPart(int number, QString *error);
    bool closePart();
    bool writeBatch(const std::vector<TraceEntry> &batch);
    // Writer thread: the note of a gap of `count` frames that began at `time`.
    bool writeGap(quint64 count, quint64 time);
    void fail(const QString &reason);

    WallClockUs clock;
    DeviceOpener opener;
    PreTriggerFrames preTriggerFrames;
    const std::size_t queueLimit;
    RecordingSettings settings;
    qint64 baseUs = 0;

    // Writer thread only.
    std::unique_ptr<Part> part;
    QStringList partPaths;
    qint64 lastCheckpointUs = 0;

    // guards queue, dropped, gap*, stopping, accepting, trigger, triggered; baseUs while armed.
    // Taken before statusLock when both are held.
    mutable std::mutex queueLock;
    std::condition_variable queueReady;
    std::vector<TraceEntry> queue;
    quint64 dropped = 0;
    // Dropped since the writer last took the queue: a gap after the queue's last frame (a full
    // queue takes nothing until the writer empties it), with the time of its first frame.
    quint64 gapFrames = 0;
    quint64 gapTime = 0;
    bool stopping = false;
    bool accepting = false;
    RecordingTrigger trigger;
    bool triggered = false;

    mutable std::mutex statusLock; // guards current, closedParts
    RecordingStatus current;
    QStringList closedParts;

    std::thread writer;
};
