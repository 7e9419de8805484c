// Records numbered frames to disk at about 1000 a second, each stamped with the wall clock when
// it was made, until it is killed (or after a minute):
//   recordingchild <folder> <format suffix>
// It prints "start <wall-clock µs>" (the recording's time zero) and then, every 100 ms,
// "generated <count> <wall-clock µs of the last frame>", flushed, so the test that kills it
// knows what it had recorded by then.
#include "diskrecorder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: recordingchild <folder> <format suffix>\n");
        return 2;
    }
    RecordingSettings settings;
    settings.folder = args.at(1);
    settings.baseName = QStringLiteral("killed");
    settings.format = traceFormatFromName(QStringLiteral("x.") + args.at(2));
    settings.splitBytes = 0;
    DiskRecorder recorder;
    QString error;
    if (!recorder.start(settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The recording's time zero: frame times in the file count from it.
    std::printf("start %lld\n", static_cast<long long>(recorder.status().startUs));
    std::fflush(stdout);
    QElapsedTimer running;
    running.start();
    quint32 n = 0;
    qint64 lastReportMs = 0;
    while (running.elapsed() < 60'000) {
        const qint64 nowUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        CanMessage msg;
        msg.setId(0x100 + n % 16);
        msg.setLength(8);
        for (int i = 0; i < 4; ++i)
            msg.setByteAt(quint8(i), quint8(n >> (8 * i)));
        msg.setTimestampUs(quint64(nowUs));
        recorder.record(msg, false);
        ++n;
        if (running.elapsed() - lastReportMs >= 100) {
            lastReportMs = running.elapsed();
            std::printf("generated %u %lld\n", n, static_cast<long long>(nowUs));
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recorder.stop();
    return 0;
}
