#pragma once

#include "canmessage.h"
#include "traceentry.h"
#include "traceformat.h"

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
};

// What the recording is doing, for the status bar.
struct RecordingStatus
{
    bool running = false;
    QString filePath; // the part being written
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
// queue is full, frames are dropped and counted, never silently. What is written reaches the
// file at least every kCheckpointUs as whole records a reader accepts, so a killed process
// loses at most that much. A write error (disk full, folder removed) stops the recording with
// the reason in status().error; the part written so far stays a valid file.
class DiskRecorder
{
public:
    // Wall-clock microseconds since the epoch.
    using WallClockUs = std::function<qint64()>;
    // Opens a part for writing; null when it cannot be created.
    using DeviceOpener = std::function<std::unique_ptr<QIODevice>(const QString &path)>;

    static constexpr std::size_t kQueueFrames = std::size_t(1) << 18;
    static constexpr qint64 kCheckpointUs = 500'000;

    explicit DiskRecorder(WallClockUs clock = {}, DeviceOpener opener = {});
    ~DiskRecorder();
    DiskRecorder(const DiskRecorder &) = delete;
    DiskRecorder &operator=(const DiskRecorder &) = delete;

    // Creates the first part and starts the writer; false with the reason when the part
    // cannot be created or the settings cannot work.
    bool start(const RecordingSettings &settings, QString *error);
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
    // Writer thread: the part the next frame goes to, opened or split as needed.
    bool openPart(int number, QString *error);
    bool closePart();
    bool writeBatch(const std::vector<TraceEntry> &batch);
    void fail(const QString &reason);

    WallClockUs clock;
    DeviceOpener opener;
    RecordingSettings settings;
    qint64 baseUs = 0;

    // Writer thread only.
    std::unique_ptr<Part> part;
    QStringList partPaths;
    qint64 lastCheckpointUs = 0;

    mutable std::mutex queueLock; // guards queue, dropped, stopping, accepting
    std::condition_variable queueReady;
    std::vector<TraceEntry> queue;
    quint64 dropped = 0;
    bool stopping = false;
    bool accepting = false;

    mutable std::mutex statusLock; // guards current, closedParts
    RecordingStatus current;
    QStringList closedParts;

    std::thread writer;
};
