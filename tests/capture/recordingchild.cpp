// Records what it receives on the virtual bus's can0 to disk until it is killed (or after a
// minute):
//   recordingchild <folder> <format suffix> <virtual bus port>
// The bus runs on the given local port, so that nothing else on the computer meets it; the
// test that starts this program opens the bus first and sends the frames. It prints
// "start <wall-clock µs>" (the recording's time zero) once it listens, and then, every 100 ms,
// "generated <count> <µs of the last frame received>", flushed, so the test that kills it
// knows what it had received by then.
#include "backend.h"
#include "diskrecorder.h"
#include "qtcanbusdriver.h"
#include "qtcanbusinterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false;
    const quint16 port = args.size() == 4 ? args.at(3).toUShort(&portOk) : 0;
    if (!portOk || port == 0) {
        std::fprintf(stderr, "usage: recordingchild <folder> <format suffix> <port>\n");
        return 2;
    }
    Backend backend;
    backend.startMeasurement();
    std::unique_ptr<QtCanBusDriver> driver(QtCanBusDriver::createVirtual(&backend, port));
    if (!driver->rescan()) {
        std::fprintf(stderr, "no virtual bus\n");
        return 1;
    }
    std::unique_ptr<QtCanBusInterface> channel(
        driver->createUnlistedChannel(QStringLiteral("can0")));
    channel->applySettings(ChannelSettings {});
    channel->open();
    if (!channel->isOpen()) {
        std::fprintf(stderr, "cannot open the virtual bus on port %u\n", unsigned(port));
        return 1;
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
    quint64 count = 0;
    quint64 lastUs = 0;
    qint64 lastReportMs = 0;
    while (running.elapsed() < 60'000) {
        QList<CanMessage> batch;
        channel->readMessages(batch, 10);
        if (!batch.isEmpty()) {
            recorder.record(batch, false);
            count += quint64(batch.size());
            lastUs = batch.constLast().timestampUs();
        }
        if (running.elapsed() - lastReportMs >= 100) {
            lastReportMs = running.elapsed();
            std::printf("generated %llu %llu\n", static_cast<unsigned long long>(count),
                        static_cast<unsigned long long>(lastUs));
            std::fflush(stdout);
        }
    }
    recorder.stop();
    channel->close();
    return 0;
}
