// Recording straight to disk, per format: a paced run at a bus's frame rate (frames dropped,
// CPU per frame of the whole process, resident memory at the start and the end), then how fast
// the writer empties a full queue on its own. Not a Google Benchmark: a timed run.
//   bench_recording [seconds per format, default 10] [frames per second of each bus, default
//   30000] [buses, default 1]
// Files go to a temporary folder on the disk of $TMPDIR and are deleted afterwards.
#include "diskrecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// A busy bus: classic and FD frames, standard and extended identifiers, changing data.
CanMessage frame(quint64 n, quint64 stampUs, int buses = 1)
{
    CanMessage msg;
    msg.setBus(quint8(n % quint64(buses)));
    msg.setId(quint32(0x100 + n % 64));
    msg.setExtended(n % 5 == 0);
    if (msg.isExtended())
        msg.setId(0x18DA0000u + quint32(n % 256));
    msg.setFd(n % 7 == 0);
    msg.setBrs(msg.isFd());
    msg.setLength(msg.isFd() ? 16 : 8);
    for (quint8 i = 0; i < msg.length(); ++i)
        msg.setByteAt(i, quint8(n >> (i % 4 * 8)));
    msg.setTimestampUs(stampUs);
    return msg;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 10;
    const int rate = args.size() > 2 ? args.at(2).toInt() : 30000;
    const int buses = args.size() > 3 ? args.at(3).toInt() : 1;
    if (seconds <= 0 || rate <= 0 || buses <= 0 || buses > 256) {
        std::fprintf(stderr, "usage: bench_recording [seconds] [frames per second] [buses]\n");
        return 1;
    }
    std::printf("%d s per format, %d bus(es) at %d frames/s each\n", seconds, buses, rate);
    std::printf("| format | frames | dropped | CPU per frame | resident start → end | writer alone |\n"
                "|---|---|---|---|---|---|\n");
    for (const TraceFormatInfo &info : traceFormats()) {
        if (!info.writable)
            continue;
        QTemporaryDir dir;
        RecordingSettings settings;
        settings.folder = dir.path();
        settings.baseName = QStringLiteral("bench");
        settings.format = info.format;
        DiskRecorder recorder;
        QString error;
        if (!recorder.start(settings, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(info.name), qPrintable(error));
            return 1;
        }
        // Paced: one batch a millisecond, as a receive thread hands them over.
        const long residentStart = residentKiB();
        const double cpuStart = cpuSeconds();
        const int perMs = qMax(1, rate * buses / 1000);
        quint64 n = 0;
        const quint64 base = quint64(QDateTime::currentMSecsSinceEpoch()) * 1000;
        auto next = std::chrono::steady_clock::now();
        QList<CanMessage> batch;
        for (int ms = 0; ms < seconds * 1000; ++ms) {
            batch.clear();
            for (int k = 0; k < perMs; ++k, ++n)
                batch << frame(n, base + quint64(ms) * 1000, buses);
            recorder.record(batch, false);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        const long residentEnd = residentKiB();
        recorder.stop();
        const double cpu = cpuSeconds() - cpuStart;
        const RecordingStatus paced = recorder.status();

        // Alone: a full queue, then the time the writer takes to empty it and close the file.
        QTemporaryDir dir2;
        settings.folder = dir2.path();
        DiskRecorder alone;
        if (!alone.start(settings, &error))
            return 1;
        QList<CanMessage> all;
        const quint64 count = DiskRecorder::kQueueFrames;
        all.reserve(qsizetype(count));
        for (quint64 k = 0; k < count; ++k)
            all << frame(k, base + k * 33, buses);
        QElapsedTimer timer;
        timer.start();
        alone.record(all, false);
        alone.stop();
        const double aloneRate = double(alone.status().frames) / (double(timer.nsecsElapsed()) / 1e9);

        std::printf("| %s | %llu | %llu | %.2f µs | %ld → %ld KiB | %.2f M frames/s |\n",
                    qPrintable(info.name), static_cast<unsigned long long>(paced.frames),
                    static_cast<unsigned long long>(paced.dropped),
                    paced.frames ? cpu / double(paced.frames) * 1e6 : 0.0, residentStart,
                    residentEnd, aloneRate / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
